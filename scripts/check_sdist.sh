#!/usr/bin/env bash
# Checks that an sdist holds the tree as git holds it (but .ci/, which is CI's, and
# .gitignore), and nothing else but what setuptools adds (PKG-INFO, setup.cfg and the
# metadata under build-setuptools/): the tests, their fixtures, the pins and the scripts
# that the build and the tests use are all in it, so its tests run from it unpacked.
#
#   scripts/check_sdist.sh SDIST.tar.gz     (in the git checkout it was made from)
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: $0 SDIST.tar.gz" >&2; exit 2; }
sdist="$1"
cd "$(dirname "${BASH_SOURCE[0]}")/.."

wanted="$(git ls-files | grep -v -E '^\.ci/|^\.gitignore$' | sort)"
# the archive's files, without their top directory
have="$(tar tzf "$sdist" | grep -v '/$' | sed 's,^[^/]*/,,' \
    | grep -v -x -E 'PKG-INFO|setup\.cfg|build-setuptools/[^/]*\.egg-info/.*' | sort)"
missing="$(comm -23 <(echo "$wanted") <(echo "$have"))"
extra="$(comm -13 <(echo "$wanted") <(echo "$have"))"
if [ -n "$missing$extra" ]; then
    echo "check_sdist: FAIL: $sdist differs from the files git holds:" >&2
    [ -z "$missing" ] || sed 's/^/  missing: /' <<<"$missing" >&2
    [ -z "$extra" ] || sed 's/^/  not in git: /' <<<"$extra" >&2
    exit 1
fi
echo "check_sdist: ok: $sdist holds the $(grep -c . <<<"$wanted") files that git holds (but .ci/)"
