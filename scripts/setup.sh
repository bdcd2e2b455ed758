#!/usr/bin/env bash
# Makes the project's environment for one interpreter version with everything pinned in
# requirements/pyX.Y.txt:
#
#   scripts/setup.sh [X.Y]     2.7 (the default) in .venv, any other version in .venv-X.Y
#
# Idempotent: a stamp in the environment records what it was made from (the interpreter and
# the pin files); when nothing changed the script returns at once, otherwise it makes the
# environment anew. The interpreter is found by scripts/find_python.sh (PYTHON2 chooses the
# 2.7 one). Set TRENDCHART_NO_APT=1 to keep it from installing Debian's xvfb, libgtest-dev,
# valgrind, chromium and chromium-driver (used by the window test, the C++ unit tests, by
# `make memcheck` and the benchmark, and by the browser tests of --serve).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

VERSION="${1:-2.7}"
if [ "$VERSION" = 2.7 ]; then VENV="$ROOT/.venv"; else VENV="$ROOT/.venv-$VERSION"; fi
NAME="$(basename "$VENV")"
DEPS="$ROOT/.deps"
REQS="$ROOT/requirements/py$VERSION.txt"
BOOT_REQS="$ROOT/scripts/virtualenv-requirements.txt"
STAMP="$VENV/.trendchart-setup-stamp"

say() { echo "setup: $*"; }
die() { echo "setup: error: $*" >&2; exit 1; }

# Prints the version pinned for package $1 in the pin file.
pin_of() {
    local v
    v="$(sed -n "s/^$1==\([^[:space:]#]*\).*/\1/p" "$REQS")"
    [ -n "$v" ] || die "${REQS#$ROOT/} pins no version of $1"
    echo "$v"
}

[ -f "$REQS" ] || die "no ${REQS#$ROOT/}: Python $VERSION is not one this project supports"

# One set-up of each environment at a time (two `make test` started together would otherwise
# race on it); environments of different versions are made side by side.
if command -v flock >/dev/null 2>&1; then
    exec 9<"$REQS"
    flock 9
fi

# --- optional: Xvfb, GoogleTest, valgrind, clang with libFuzzer, Chromium ------
apt_packages=()
{ command -v xvfb-run && command -v xauth; } >/dev/null 2>&1 || apt_packages+=(xvfb xauth)
[ -e /usr/include/gtest/gtest.h ] || apt_packages+=(libgtest-dev)
[ -e /usr/include/valgrind/callgrind.h ] || apt_packages+=(valgrind)
{ command -v chromium && command -v chromedriver; } >/dev/null 2>&1 || apt_packages+=(chromium chromium-driver)
{ command -v clang++-14 && ls /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a; } \
    >/dev/null 2>&1 || apt_packages+=(clang-14 libclang-rt-14-dev)
if [ "${TRENDCHART_NO_APT:-}" != 1 ] && [ ${#apt_packages[@]} -gt 0 ] \
   && [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
    say "installing Debian's ${apt_packages[*]} (the window test, the C++ unit tests, memcheck, the benchmark, the fuzzer and the browser tests use them)"
    export DEBIAN_FRONTEND=noninteractive
    if ! apt-get install -y -q "${apt_packages[@]}" </dev/null >/tmp/trendchart-apt.log 2>&1; then
        apt-get update -q </dev/null >>/tmp/trendchart-apt.log 2>&1 || true
        apt-get install -y -q "${apt_packages[@]}" </dev/null >>/tmp/trendchart-apt.log 2>&1 \
            || say "warning: could not install ${apt_packages[*]} (see /tmp/trendchart-apt.log)"
    fi
fi

# --- the interpreter ----------------------------------------------------------------------
PY="$("$ROOT/scripts/find_python.sh" "$VERSION")" || exit 1

# --- up to date? --------------------------------------------------------------------------
# Bump when the way environments are made changes in a way that needs each made anew.
SETUP_FORMAT=1
want_stamp="$( {
    echo "format: $SETUP_FORMAT"
    echo "python: $PY"
    "$PY" -c 'import sys; print(sys.version)'
    cat "$REQS"
    [ "$VERSION" != 2.7 ] || cat "$BOOT_REQS"
} | sha256sum | cut -d' ' -f1)"

if [ -f "$STAMP" ] && [ "$(cat "$STAMP")" = "$want_stamp" ] \
   && "$VENV/bin/python" -c 'import numpy, pandas, matplotlib, pytest' >/dev/null 2>&1; then
    say "$NAME is up to date ($("$VENV/bin/python" -V 2>&1))"
    exit 0
fi

start=$SECONDS
say "making $NAME with $PY"
rm -rf "$VENV"

PIP_OPTS=(--disable-pip-version-check --no-input)
export PIP_NO_PYTHON_VERSION_WARNING=1  # pip's notice that 2.7 is past its end of life

if [ "$VERSION" = 2.7 ]; then
# --- 2.7: virtualenv, into .deps, with the interpreter's own pip --------------------------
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

# --- 2.7: .venv -------------------------------------------------------------------------------
# virtualenv seeds pip, setuptools and wheel from the wheels it carries (no download).
PYTHONPATH="$DEPS" "$PY" -m virtualenv -q --no-periodic-update --app-data "$DEPS/app-data" \
    --pip "$(pin_of pip)" --setuptools "$(pin_of setuptools)" --wheel "$(pin_of wheel)" \
    "$VENV" || die "virtualenv could not make .venv"
else
# --- Python 3: the interpreter's own venv, seeded with its bundled pip --------------------
"$PY" -m venv "$VENV" || die "venv could not make $NAME"
fi
VPY="$VENV/bin/python"

"$VPY" -m pip install "${PIP_OPTS[@]}" -q --only-binary=:all: \
    "pip==$(pin_of pip)" "setuptools==$(pin_of setuptools)" "wheel==$(pin_of wheel)" \
    || die "could not install the pinned pip, setuptools and wheel"

say "installing ${REQS#$ROOT/}"
# Binary wheels only (numpy, pandas, matplotlib, Pillow, kiwisolver... are never built here);
# on 2.7 scandir alone has no wheel and is compiled from its source.
no_binary=()
[ "$VERSION" != 2.7 ] || no_binary=(--no-binary=scandir)
"$VPY" -m pip install "${PIP_OPTS[@]}" --progress-bar off \
    --only-binary=:all: "${no_binary[@]}" -r "$REQS" \
    || die "could not install ${REQS#$ROOT/}"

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
    sys.stderr.write("setup: error: the environment differs from %s (pin every package):\n  "
                     % sys.argv[1] + "\n  ".join(bad) + "\n")
    sys.exit(1)
' "$REQS" || exit 1

"$VPY" -m pip check "${PIP_OPTS[@]}" >/dev/null || die "pip check found broken requirements in $NAME"

jpg="$(mktemp /tmp/trendchart-setup-XXXXXX.jpg)"
trap 'rm -f "$jpg"' EXIT
"$VPY" - "$jpg" <<'EOF' || die "the new $NAME cannot draw a JPEG with matplotlib"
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
say "$NAME ready in $((SECONDS - start)) s"
