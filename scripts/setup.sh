#!/usr/bin/env bash
# Makes the project's Python 2.7 environment in .venv with everything in requirements.txt.
#
# Idempotent: a stamp in .venv records what the environment was made from (the interpreter
# and the pin files); when nothing changed the script returns at once, otherwise it makes
# .venv anew. Set PYTHON2 to choose the interpreter. Set TRENDCHART_NO_APT=1 to keep it from
# installing Debian's xvfb, libgtest-dev and valgrind (used by the window test, the C++ unit
# tests and the benchmark).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

VENV="$ROOT/.venv"
DEPS="$ROOT/.deps"
REQS="$ROOT/requirements.txt"
BOOT_REQS="$ROOT/scripts/virtualenv-requirements.txt"
STAMP="$VENV/.trendchart-setup-stamp"

say() { echo "setup: $*"; }
die() { echo "setup: error: $*" >&2; exit 1; }

# Prints the version pinned for package $1 in requirements.txt.
pin_of() {
    local v
    v="$(sed -n "s/^$1==\([^[:space:]#]*\).*/\1/p" "$REQS")"
    [ -n "$v" ] || die "requirements.txt pins no version of $1"
    echo "$v"
}

# One set-up at a time (two `make test` started together would otherwise race on .venv).
if command -v flock >/dev/null 2>&1; then
    exec 9<"$ROOT/scripts/setup.sh"
    flock 9
fi

# --- optional: Xvfb, GoogleTest, valgrind -------------------------------
apt_packages=()
{ command -v xvfb-run && command -v xauth; } >/dev/null 2>&1 || apt_packages+=(xvfb xauth)
[ -e /usr/include/gtest/gtest.h ] || apt_packages+=(libgtest-dev)
[ -e /usr/include/valgrind/callgrind.h ] || apt_packages+=(valgrind)
if [ "${TRENDCHART_NO_APT:-}" != 1 ] && [ ${#apt_packages[@]} -gt 0 ] \
   && [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
    say "installing Debian's ${apt_packages[*]} (the window test, the C++ unit tests and the benchmark use them)"
    export DEBIAN_FRONTEND=noninteractive
    if ! apt-get install -y -q "${apt_packages[@]}" </dev/null >/tmp/trendchart-apt.log 2>&1; then
        apt-get update -q </dev/null >>/tmp/trendchart-apt.log 2>&1 || true
        apt-get install -y -q "${apt_packages[@]}" </dev/null >>/tmp/trendchart-apt.log 2>&1 \
            || say "warning: could not install ${apt_packages[*]} (see /tmp/trendchart-apt.log)"
    fi
fi

# --- the interpreter ----------------------------------------------------------------------
PY="$("$ROOT/scripts/find_python2.sh")" || exit 1

# --- up to date? --------------------------------------------------------------------------
# Bump when the way .venv is made changes in a way that needs every .venv made anew.
SETUP_FORMAT=1
want_stamp="$( {
    echo "format: $SETUP_FORMAT"
    echo "python: $PY"
    "$PY" -c 'import sys; print(sys.version)'
    cat "$REQS" "$BOOT_REQS"
} | sha256sum | cut -d' ' -f1)"

if [ -f "$STAMP" ] && [ "$(cat "$STAMP")" = "$want_stamp" ] \
   && "$VENV/bin/python" -c 'import numpy, pandas, matplotlib, pytest' >/dev/null 2>&1; then
    say ".venv is up to date ($("$VENV/bin/python" -V 2>&1))"
    exit 0
fi

start=$SECONDS
say "making .venv with $PY"
rm -rf "$VENV"

PIP_OPTS=(--disable-pip-version-check --no-input)
export PIP_NO_PYTHON_VERSION_WARNING=1  # pip's notice that 2.7 is past its end of life

# --- virtualenv, into .deps, with the interpreter's own pip -------------------------------
# .deps is reused while it was made by the same interpreter from the same pins.
boot_stamp="$( { echo "python: $PY"; cat "$BOOT_REQS"; } | sha256sum | cut -d' ' -f1)"
if [ "$(cat "$DEPS/.trendchart-setup-stamp" 2>/dev/null)" != "$boot_stamp" ]; then
    rm -rf "$DEPS"
    say "installing virtualenv into .deps"
    "$PY" -m pip install "${PIP_OPTS[@]}" -q --no-warn-script-location --target "$DEPS" \
        --only-binary=:all: --no-binary=scandir -r "$BOOT_REQS" \
        || die "could not install virtualenv into .deps"
    echo "$boot_stamp" >"$DEPS/.trendchart-setup-stamp"
fi

# --- .venv ----------------------------------------------------------------------------------
# virtualenv seeds pip, setuptools and wheel from the wheels it carries (no download).
PYTHONPATH="$DEPS" "$PY" -m virtualenv -q --no-periodic-update --app-data "$DEPS/app-data" \
    --pip "$(pin_of pip)" --setuptools "$(pin_of setuptools)" --wheel "$(pin_of wheel)" \
    "$VENV" || die "virtualenv could not make .venv"
VPY="$VENV/bin/python"

"$VPY" -m pip install "${PIP_OPTS[@]}" -q \
    "pip==$(pin_of pip)" "setuptools==$(pin_of setuptools)" "wheel==$(pin_of wheel)" \
    || die "could not install the pinned pip, setuptools and wheel"

say "installing requirements.txt"
# Binary wheels only (numpy, pandas, matplotlib, Pillow, kiwisolver... are never built here);
# scandir alone has no wheel and is compiled from its source.
"$VPY" -m pip install "${PIP_OPTS[@]}" --progress-bar off \
    --only-binary=:all: --no-binary=scandir -r "$REQS" \
    || die "could not install requirements.txt"

# --- checks ---------------------------------------------------------------------------------
# The environment must hold exactly the pinned set: nothing missing, nothing unpinned.
"$VPY" -m pip freeze --all "${PIP_OPTS[@]}" 2>/dev/null | "$VPY" -c '
import re, sys
def norm(line):
    name, _, version = line.strip().partition("==")
    return re.sub(r"[-_.]+", "-", name).lower(), version
def pins(lines):
    return dict(norm(l) for l in lines
                if l.strip() and not l.lstrip().startswith(("#", "-")))
want = pins(open(sys.argv[1]))
have = pins(sys.stdin)
bad = ["%s: pinned %s, installed %s" % (n, want.get(n) or "-", have.get(n) or "-")
       for n in sorted(set(want) | set(have)) if want.get(n) != have.get(n)]
if bad:
    sys.stderr.write("setup: error: .venv differs from requirements.txt (pin every package):\n  "
                     + "\n  ".join(bad) + "\n")
    sys.exit(1)
' "$REQS" || exit 1

"$VPY" -m pip check "${PIP_OPTS[@]}" >/dev/null || die "pip check found broken requirements in .venv"

jpg="$(mktemp /tmp/trendchart-setup-XXXXXX.jpg)"
trap 'rm -f "$jpg"' EXIT
"$VPY" - "$jpg" <<'EOF' || die "the new .venv cannot draw a JPEG with matplotlib"
import sys
import numpy, pandas, matplotlib, PIL, pytest
matplotlib.use('Agg')
import matplotlib.pyplot as plt
plt.figure()
plt.plot([0, 1], [1, 0])
plt.savefig(sys.argv[1])
with open(sys.argv[1], 'rb') as f:
    assert f.read(3) == b'\xff\xd8\xff', 'not a JPEG file'
print('setup: numpy %s, pandas %s, matplotlib %s, Pillow %s, pytest %s' % (
    numpy.__version__, pandas.__version__, matplotlib.__version__, PIL.__version__,
    pytest.__version__))
EOF

echo "$want_stamp" >"$STAMP"
say ".venv ready in $((SECONDS - start)) s"
