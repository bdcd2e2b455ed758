#!/usr/bin/env bash
# The package as users get it, tested: an sdist of the tree, then for one interpreter version
# a wheel built from that sdist, checked, installed into a fresh environment with only its
# run-time requirements (which must import it and draw a chart), then the tests' own
# packages, and the whole test suite run from the unpacked sdist against the installed
# package.
#
#   scripts/wheels.sh sdist    the sdist of the tree (a clean git checkout) in dist/,
#                              checked by scripts/check_sdist.sh
#   scripts/wheels.sh X.Y      the wheel for Python X.Y in dist/X.Y/ from dist/*.tar.gz,
#                              its checks, and the suite against it
#
# Everything goes to dist/ (dist/X.Y/ for a version; dist/tools/ holds the 3.12 tools that
# every version shares, auditwheel among them). The versions' builds run side by side.
# Nothing is built or installed from source but the package itself (and 2.7's scandir, which
# has no wheel), every tool and requirement as the versions pinned in requirements/pyX.Y.txt
# where they are pinned there.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
DIST="$ROOT/dist"
TOOLS_VERSION=3.12

say() { echo "wheels: $*"; }
die() { echo "wheels: error: $*" >&2; exit 1; }

PIP_OPTS=(--disable-pip-version-check --no-input)
export PIP_NO_PYTHON_VERSION_WARNING=1

# only_binary VERSION: pip's options for binary wheels only (2.7's scandir has none)
only_binary() {
    echo --only-binary=:all:
    [ "$1" != 2.7 ] || echo --no-binary=scandir
}

# fresh_env VERSION DIR: a new environment of the interpreter, with the pip, setuptools and
# wheel pinned for it. 2.7's is made by the virtualenv of scripts/setup.sh (in .deps).
fresh_env() {
    local version="$1" dir="$2" py pins
    py="$(scripts/find_python.sh "$version")"
    pins="requirements/py$version.txt"
    rm -rf "$dir"
    if [ "$version" = 2.7 ]; then
        scripts/setup.sh 2.7 >/dev/null
        # virtualenv seeds pip, setuptools and wheel from the wheels it carries
        PYTHONPATH="$ROOT/.deps" "$py" -m virtualenv -q --no-periodic-update \
            --app-data "$ROOT/.deps/app-data" --pip "$(pin_of pip "$pins")" \
            --setuptools "$(pin_of setuptools "$pins")" --wheel "$(pin_of wheel "$pins")" "$dir"
    else
        "$py" -m venv "$dir"
        "$dir/bin/python" -m pip install "${PIP_OPTS[@]}" --progress-bar off -q \
            --only-binary=:all: \
            "pip==$(pin_of pip "$pins")" "setuptools==$(pin_of setuptools "$pins")" \
            "wheel==$(pin_of wheel "$pins")"
    fi
}

pin_of() {  # pin_of PACKAGE PINFILE
    sed -n "s/^$1==\([^[:space:]#]*\).*/\1/p" "$2" | grep . || die "$2 pins no $1"
}

# tools VERSION DIR: a fresh environment with the tools of scripts/wheel-tools.txt
tools() {
    fresh_env "$1" "$2"
    # shellcheck disable=SC2046
    "$2/bin/python" -m pip install "${PIP_OPTS[@]}" --progress-bar off -q $(only_binary "$1") \
        -c "requirements/py$1.txt" -r scripts/wheel-tools.txt
}

make_sdist() {
    if [ -n "$(git status --porcelain --untracked-files=normal 2>/dev/null)" ]; then
        die "the tree has changes or files git does not know (git status):" \
            "an sdist is made from a clean checkout"
    fi
    rm -rf "$DIST"
    mkdir -p "$DIST"
    say "tools for $TOOLS_VERSION in dist/tools"
    tools "$TOOLS_VERSION" "$DIST/tools"
    # --no-isolation: the tools environment's pinned setuptools builds (build checks that it
    # meets pyproject.toml's bounds)
    "$DIST/tools/bin/python" -m build --no-isolation --sdist --outdir "$DIST" "$ROOT"
    scripts/check_sdist.sh "$DIST"/*.tar.gz
    rm -rf "$ROOT/build-setuptools"
}

wheel_for() {
    local version="$1" out="$DIST/$1" sdist prefix wheel status
    sdist="$(ls "$DIST"/*.tar.gz 2>/dev/null)" || die "no sdist in dist/: run '$0 sdist' first"
    prefix=PyInit_
    [ "$version" != 2.7 ] || prefix=init
    rm -rf "$out"
    mkdir -p "$out/src" "$out/run"

    say "$version: tools in dist/$version/tools"
    tools "$version" "$out/tools"
    tar xzf "$sdist" -C "$out/src" --strip-components=1
    say "$version: python -m build --wheel from $(basename "$sdist")"
    "$out/tools/bin/python" -m build --no-isolation --wheel --outdir "$out" "$out/src"
    wheel="$(ls "$out"/*.whl)"

    say "$version: checks of $(basename "$wheel")"
    mkdir "$out/wheel"
    (cd "$out/wheel" && "$out/tools/bin/python" -m zipfile -e "$wheel" .)
    scripts/check_exports.sh "$prefix" "$out"/wheel/log/*.so
    "$out/tools/bin/python" scripts/check_flags.py "$out"/wheel/log/*.so
    "$out/tools/bin/python" scripts/check_wheel.py "$wheel"
    "$DIST/tools/bin/auditwheel" show "$wheel" 2>&1 | tee "$out/auditwheel.txt"
    say "$version: platform tag $(grep -o '"[a-z0-9_]*"' "$out/auditwheel.txt" | tail -n 1)"

    say "$version: a fresh environment with the wheel and what it requires, nothing else"
    fresh_env "$version" "$out/venv"
    local py="$out/venv/bin/python" pins="$ROOT/requirements/py$version.txt" tests_need
    # shellcheck disable=SC2046
    "$py" -m pip install "${PIP_OPTS[@]}" --progress-bar off -q $(only_binary "$version") \
        -c "$pins" "$wheel"
    "$py" -m pip check "${PIP_OPTS[@]}"
    "$py" -m pip list "${PIP_OPTS[@]}" --format=freeze

    # From a directory of its own, where only the installed package is found: the source
    # tree's log/ must not stand in for it. Its run-time requirements alone must draw a chart.
    cd "$out/run"
    "$py" - "$out/venv" <<'EOF'
import os, sys
import log, log.cli, log.rawlog, log.trendchart
modules = [log, log.cli, log.rawlog, log.trendchart]
if sys.version_info[0] >= 3:
    import log.web.serve
    modules.append(log.web.serve)
venv = os.path.realpath(sys.argv[1]) + os.sep
for module in modules:
    path = os.path.realpath(module.__file__)
    if not path.startswith(venv):
        sys.exit('wheels: error: %s is %s, not the installed one' % (module.__name__, path))
print('wheels: the package is the installed one: %s' % os.path.dirname(log.__file__))
EOF
    MPLBACKEND=Agg "$out/venv/bin/trendchart" "$out/src/examples/train.log" \
        "$out/src/examples/test.log" --no-show --output "$out/run/example.jpg"
    [ -s "$out/run/example.jpg" ] || die "trendchart drew no chart with the wheel's requirements"

    # The tests' own packages: what the pins hold beyond the wheel's requirements.
    tests_need="$("$py" -m pip freeze --all "${PIP_OPTS[@]}" | "$py" -c '
import re, sys
def name(line):
    return re.sub(r"[-_.]+", "-", line.split("==")[0].strip()).lower()
pinned = [l.strip() for l in open(sys.argv[1]) if "==" in l and not l.lstrip().startswith("#")]
have = set(name(l) for l in sys.stdin if "==" in l)
print(" ".join(l for l in pinned if name(l) not in have))
' "$pins")"
    say "$version: the tests' own packages: $tests_need"
    # shellcheck disable=SC2046,SC2086
    "$py" -m pip install "${PIP_OPTS[@]}" --progress-bar off -q $(only_binary "$version") \
        -c "$pins" $tests_need
    "$py" -m pip check "${PIP_OPTS[@]}"
    echo "wheels: trendchart --version: $("$out/venv/bin/trendchart" --version)"
    say "$version: the suite of the unpacked sdist against the installed package"
    status=0
    MPLBACKEND=Agg "$py" -m pytest -q -p no:cacheprovider "$out/src/tests" || status=$?
    cd "$ROOT"
    return $status
}

case "${1:-}" in
    sdist) make_sdist ;;
    [23].[0-9]*)
        grep -qx "$1" scripts/python-versions || die "$1 is none of scripts/python-versions"
        wheel_for "$1" ;;
    *) echo "usage: $0 sdist|X.Y" >&2; exit 2 ;;
esac
