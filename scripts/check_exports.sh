#!/usr/bin/env bash
# Checks that each given extension module (default: build/log/trendchart.so) exports exactly
# one dynamic symbol of its own, $EXPECTED (default inittrendchart). The linker's own markers (_init, _fini,
# _edata, _end, __bss_start and the like) are not counted.
set -euo pipefail

EXPECTED="${EXPECTED:-inittrendchart}"
[ $# -gt 0 ] || set -- build/log/trendchart.so

status=0
for so in "$@"; do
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
    if [ "$ours" = "$EXPECTED" ]; then
        echo "check_exports: ok: $so exports only $EXPECTED"
    else
        count="$(grep -c . <<<"$ours" || true)"
        echo "check_exports: FAIL: $so must export exactly one symbol, $EXPECTED; it exports $count:" >&2
        if [ -n "$ours" ]; then
            demangle=cat
            command -v c++filt >/dev/null 2>&1 && demangle=c++filt
            "$demangle" <<<"$ours" | sed -n 's/^/  /; 1,50p' >&2
        fi
        status=1
    fi
done
exit $status
