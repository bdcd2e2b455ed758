#!/usr/bin/env bash
# The whole pytest suite against the module built with AddressSanitizer and
# UndefinedBehaviorSanitizer (`make sanitize` builds it and runs this); fails on any test
# failure and on any sanitizer report.
#
#   scripts/sanitize.sh CXX PYTHON BUILD REPORTS [PYTEST_ARGS...]
#       CXX      the compiler the build was made with (it knows where its libasan.so is)
#       PYTHON   the environment's interpreter that runs pytest
#       BUILD    the directory holding the sanitizer build's package log/
#       REPORTS  a directory for ASan's reports, emptied first
#
# Only the module is instrumented. The interpreter is not, so the ASan runtime is preloaded
# into it (it must come first in the library list); the UBSan runtime is a dependency of the
# module and needs no preload. Subprocesses of the tests inherit all of this, and as they
# import the module from where the test run found it, they use this build too.
#   detect_leaks=0        the interpreter never frees much of what it holds at exit
#   abort_on_error=1      a report ends the process with SIGABRT, an exit no test expects,
#                         so one in a subprocess fails its test too
#   log_path              ASan reports go to files, read at the end: a subprocess's stderr
#                         that a test swallows or compares exactly is left alone. UBSan
#                         ignores its log_path next to a preloaded ASan (the two runtimes
#                         share the exported setter), so it writes to stderr; hence
#                         --capture=sys, which leaves pytest's own stderr uncaptured.
#   detect_stack_use_after_return, check_initialization_order, strict_init_order
#                         checks ASan leaves off by default (not strict_string_checks: it
#                         reports make's valid strndup of an unterminated buffer)
set -uo pipefail

[ $# -ge 4 ] || { echo "usage: $0 CXX PYTHON BUILD REPORTS [PYTEST_ARGS...]" >&2; exit 2; }
cxx="$1" python="$2" build="$3" reports="$4"
shift 4

# CXX may be a command with words of its own (ccache g++, g++ -pipe)
# shellcheck disable=SC2086
asan_runtime="$($cxx -print-file-name=libasan.so)"
case "$asan_runtime" in
    /*) ;;
    *) echo "sanitize: error: $cxx knows no libasan.so to preload" >&2; exit 1 ;;
esac
# libstdc++ comes right after it: ASan intercepts __cxa_throw only when the C++ runtime is
# there at its start, and a C++ extension that the tests load later (matplotlib 3's font
# module throws inside its own import) otherwise stops it with a failed CHECK.
# shellcheck disable=SC2086
cxx_runtime="$($cxx -print-file-name=libstdc++.so)"
case "$cxx_runtime" in
    /*) preload="$asan_runtime $cxx_runtime" ;;
    *) preload="$asan_runtime" ;;
esac

rm -rf "$reports" && mkdir -p "$reports" || exit 1
environment=(
    MPLBACKEND=Agg
    PYTHONPATH="$build"
    LD_PRELOAD="$preload"
    ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:log_path=$reports/asan"
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:abort_on_error=1
)
command=("$python" -m pytest -q --capture=sys tests "$@")
echo "${environment[*]} ${command[*]}"

out="$(mktemp)"
trap 'rm -f "$out"' EXIT
env "${environment[@]}" "${command[@]}" 2>&1 | tee "$out"
status=${PIPESTATUS[0]}
if ls "$reports"/* >/dev/null 2>&1; then cat "$reports"/*; status=1; fi
if grep -qE 'ERROR: [A-Za-z]+Sanitizer|runtime error:' "$out"; then status=1; fi
if [ "$status" -ne 0 ]; then echo "sanitize: FAILED: a test failed or a sanitizer reported" >&2; fi
exit "$status"
