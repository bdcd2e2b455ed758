#!/usr/bin/env bash
# Checks that each given extension module exports exactly one dynamic symbol of its own, its
# init function: PREFIX followed by the module's name (init on Python 2, PyInit_ on Python 3;
# build/log/trendchart.so must export inittrendchart). The linker's own markers (_init,
# _fini, _edata, _end, __bss_start and the like) are not counted.
#
#   scripts/check_exports.sh PREFIX MODULE.so...
set -euo pipefail

[ $# -ge 2 ] || { echo "usage: $0 init|PyInit_ MODULE.so..." >&2; exit 2; }
prefix="$1"
shift

status=0
for so in "$@"; do
    # the module's name: the file's up to its first dot (trendchart.cpython-312-x86_64-linux-gnu.so
    # in a wheel)
    name="$(basename "$so")"
    expected="$prefix${name%%.*}"
    if [ ! -f "$so" ]; then
        echo "check_exports: FAIL: $so does not exist (run 'make build')" >&2
        status=1
        continue
    fi
    if ! table="$(nm -D --defined-only "$so")"; then
        echo "check_exports: FAIL: nm could not read $so" >&2
        status=1
        continue
    fi
    # nm lines: "<address> <type> <name>"; keep the names.
    ours="$(awk 'NF >= 3 { print $3 }' <<<"$table" \
        | grep -v -x -E '_init|_fini|_edata|_end|__bss_start|__end__|_DYNAMIC|_GLOBAL_OFFSET_TABLE_' \
        || true)"
    if [ "$ours" = "$expected" ]; then
        echo "check_exports: ok: $so exports only $expected"
    else
        count="$(grep -c . <<<"$ours" || true)"
        echo "check_exports: FAIL: $so must export exactly one symbol, $expected; it exports $count:" >&2
        if [ -n "$ours" ]; then
            demangle=cat
            command -v c++filt >/dev/null 2>&1 && demangle=c++filt
            "$demangle" <<<"$ours" | sed -n 's/^/  /; 1,50p' >&2
        fi
        status=1
    fi
done
exit $status
