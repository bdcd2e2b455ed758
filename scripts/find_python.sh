#!/usr/bin/env bash
# Finds a CPython interpreter of a given version that has its C headers.
#
#   scripts/find_python.sh [--include|--libdir] [X.Y]
#       prints the interpreter's path (default), the directory holding Python.h (--include)
#       or the directory holding libpythonX.Y (--libdir); X.Y defaults to 2.7
#
# For 2.7 it looks at $PYTHON2 (if set, only there). Otherwise it tries pyenv's tree
# (`pyenv root`/versions/X.Y.*, newest first), then pythonX.Y on PATH. On failure it prints
# one line on stderr and exits 1.
set -euo pipefail

want=interpreter
case "${1:-}" in
    --include) want=include; shift ;;
    --libdir) want=libdir; shift ;;
    -*) echo "usage: $0 [--include|--libdir] [X.Y]" >&2; exit 2 ;;
esac
version="${1:-2.7}"
if ! [[ "$version" =~ ^[23]\.[0-9]+$ ]]; then
    echo "error: '$version' is no interpreter version; give one like 2.7 or 3.12" >&2
    exit 2
fi

# Prints what is wanted if $1 is a working $version interpreter with Python.h.
probe() {
    "$1" - "$version" "$want" <<'PYEOF' 2>/dev/null
import os, sys
version, want = sys.argv[1], sys.argv[2]
if '%d.%d' % sys.version_info[:2] != version:
    sys.exit(1)
import sysconfig
include = sysconfig.get_paths()['include']
if not os.path.isfile(os.path.join(include, 'Python.h')):
    sys.exit(2)
if want == 'include':
    print(include)
elif want == 'libdir':
    print(sysconfig.get_config_var('LIBDIR'))
else:
    # The real interpreter behind any shim, so that what we record stays valid whatever
    # PATH or pyenv's settings are later.
    print(sys.executable)
PYEOF
}

candidates=()
if [ "$version" = 2.7 ] && [ -n "${PYTHON2:-}" ]; then
    candidates=("$PYTHON2")
else
    roots=()
    if command -v pyenv >/dev/null 2>&1; then roots+=("$(pyenv root)"); fi
    roots+=("${PYENV_ROOT:-/root/.pyenv}" /root/.pyenv)
    for root in "${roots[@]}"; do
        # newest patch release first: only the version names are sorted, as the root's
        # path may hold dots of its own
        while IFS= read -r name; do
            candidates+=("$root/versions/$name/bin/python$version")
        done < <(cd "$root/versions" 2>/dev/null && ls -d "$version".* 2>/dev/null | sort -rV)
    done
    # A pyenv shim may be on PATH and still fail to run, so every candidate
    # is tried for real rather than trusted for existing.
    if command -v "python$version" >/dev/null 2>&1; then
        candidates+=("$(command -v "python$version")")
    fi
fi

for py in "${candidates[@]}"; do
    [ -x "$py" ] || py="$(command -v "$py" 2>/dev/null)" || continue
    [ -n "$py" ] || continue
    if probe "$py"; then
        exit 0
    fi
done

if [ "$version" = 2.7 ] && [ -n "${PYTHON2:-}" ]; then
    echo "error: PYTHON2=$PYTHON2 is not a working Python 2.7 with its headers (Python.h)" >&2
else
    echo "error: no Python $version with headers found (tried pyenv's versions/$version.*, python$version on PATH)" >&2
fi
exit 1
