#!/usr/bin/env bash
# Finds a Python 2.7 interpreter that has its C headers.
#
#   scripts/find_python2.sh            prints the interpreter's path
#   scripts/find_python2.sh --include  prints the directory holding Python.h
#
# Looks at $PYTHON2 (if set, only there), then python2.7 on PATH, then pyenv's
# 2.7.18. On failure prints one line on stderr and exits 1.
set -euo pipefail

want=interpreter
case "${1:-}" in
    '') ;;
    --include) want=include ;;
    *) echo "usage: $0 [--include]" >&2; exit 2 ;;
esac

# Prints the include directory if $1 is a working 2.7 interpreter with Python.h.
include_dir_of() {
    "$1" - <<'EOF' 2>/dev/null
import os, sys
if sys.version_info[:2] != (2, 7):
    sys.exit(1)
dirs = []
try:
    import sysconfig
    dirs.append(sysconfig.get_paths()['include'])
except Exception:
    pass
try:
    from distutils import sysconfig as dsc
    dirs.append(dsc.get_python_inc())
except Exception:
    pass
for d in dirs:
    if os.path.isfile(os.path.join(d, 'Python.h')):
        sys.stdout.write(d + '\n')
        sys.exit(0)
sys.exit(2)
EOF
}

candidates=()
if [ -n "${PYTHON2:-}" ]; then
    candidates=("$PYTHON2")
else
    # A pyenv shim may be on PATH and still fail to run, so every candidate
    # is tried for real rather than trusted for existing.
    if command -v python2.7 >/dev/null 2>&1; then
        candidates+=("$(command -v python2.7)")
    fi
    if command -v pyenv >/dev/null 2>&1; then
        candidates+=("$(pyenv root)/versions/2.7.18/bin/python2.7")
    fi
    candidates+=("${PYENV_ROOT:-/root/.pyenv}/versions/2.7.18/bin/python2.7"
                 "/root/.pyenv/versions/2.7.18/bin/python2.7")
fi

for py in "${candidates[@]}"; do
    [ -x "$py" ] || py="$(command -v "$py" 2>/dev/null)" || continue
    [ -n "$py" ] || continue
    if inc="$(include_dir_of "$py")"; then
        if [ "$want" = include ]; then
            echo "$inc"
        else
            # The real interpreter behind any shim, so that what we record
            # stays valid whatever PATH or pyenv's settings are later.
            "$py" -c 'import sys; print(sys.executable)'
        fi
        exit 0
    fi
done

if [ -n "${PYTHON2:-}" ]; then
    echo "error: PYTHON2=$PYTHON2 is not a working Python 2.7 with its headers (Python.h)" >&2
else
    echo "error: no Python 2.7 with headers found (tried \$PYTHON2, python2.7 on PATH, pyenv's 2.7.18); set PYTHON2=/path/to/python2.7" >&2
fi
exit 1
