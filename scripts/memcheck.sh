#!/usr/bin/env bash
# The ownership table, the binding fuzz, the reference-count paths and the raw
# reader's hostile cases and misuse under valgrind's memcheck, subprocesses of the tests
# included; fails when a test fails or when memcheck reports any error in any
# process.
#
#   scripts/memcheck.sh PYTHON BUILD_DIR BYPASS_LIBRARY [pytest arguments...]
#
# Run by `make memcheck`. The interpreter's small-object allocator keeps freed
# objects in pools of its own, where memcheck cannot tell a freed object from
# a live one; on 2.7 BYPASS_LIBRARY (scripts/pymalloc_bypass.c) is preloaded to
# route it to the C allocator, so that a read of a freed object is reported.
# Python 3 does the same by PYTHONMALLOC=malloc (BYPASS_LIBRARY is then "-"; a
# preload fails there at start-up). MEMCHECK_BYPASS=0 runs without either
# (scripts/valgrind-python.supp then hides the allocator's own reads). Fewer
# calls than the plain run: the checker costs some fifty times the time.
set -uo pipefail

python=$1 build=$2 bypass=$3
shift 3
# The logs go under the build directory, so that each version's run keeps its own.
out=$build/memcheck/logs
rm -rf "$out" && mkdir -p "$out"

preload= allocator=
if [ "${MEMCHECK_BYPASS:-1}" != 0 ]; then
    if [ "$bypass" = - ]; then allocator=malloc; else preload=$bypass; fi
fi

# Only the interpreter is traced into: not what a test starts to build (make,
# the compilers, shells), nor the loader cache that ctypes asks for libraries.
options=(
    --tool=memcheck --error-exitcode=86 --leak-check=no --error-limit=no --num-callers=30
    --track-origins=no --suppressions="$(dirname "$0")/valgrind-python.supp"
    --trace-children=yes --child-silent-after-fork=yes --trace-children-skip='*/make,*/gcc,*/g++,*/cc1*,*/as,*/ld,*/collect2,*/nm,*/sh,*/bash,*/dash,*/ldconfig,*/uname'
    --log-file="$out/valgrind.%p.log"
)
# The raw reader's hostile cases and its types' misuse too, but the one that times Ctrl-C:
# the checker's pace is no measure of it; the event reader's records made by hand (not its bytes fed one at a
# time, which the fuzz target covers under the sanitizers); and the JSON-lines scanner on every
# kind of line, whole and in pieces.
events=tests/test_event_framing.py
tests=(tests/test_ownership.py tests/test_binding_fuzz.py tests/test_binding_fuzz_hostile.py
       tests/test_references.py
       tests/test_rawlog_hostile.py tests/test_rawlog_misuse.py
       --deselect tests/test_rawlog_hostile.py::test_ctrl_c_ends_a_long_read_at_once
       "$events::test_a_record_that_holds_no_scalar_is_skipped_and_the_rest_read"
       "$events::test_lengths_past_the_limit_are_skipped_unkept_and_a_damaged_length_resynchronised"
       "$events::test_crc32c_and_its_mask_are_the_framings"
       tests/test_json_lines.py::test_the_scanner_reads_each_line_as_pythons_json_does
       tests/test_json_lines.py::test_the_scanner_gives_the_same_records_fed_in_any_pieces
       tests/test_json_lines.py::test_bad_arguments_are_refused)

echo "memcheck: valgrind ${options[*]} $python -m pytest ${tests[*]} $*"
env MPLBACKEND=Agg PYTHONPATH="$build" LD_PRELOAD="$preload" ${allocator:+PYTHONMALLOC=$allocator} \
    TRENDCHART_FUZZ_CALLS="${TRENDCHART_FUZZ_CALLS:-400}" \
    TRENDCHART_REFERENCE_CALLS="${TRENDCHART_REFERENCE_CALLS:-100}" \
    valgrind "${options[@]}" "$python" -m pytest -q -p no:cacheprovider "${tests[@]}" "$@"
status=$?

errors=0
processes=0
for log in "$out"/valgrind.*.log; do
    # a fork that went on to run a program that is not traced leaves no log
    grep -q '== Command: ' "$log" 2>/dev/null || continue
    summary=$(grep -Eo 'ERROR SUMMARY: [0-9]+' "$log" | tail -n 1 | grep -Eo '[0-9]+$')
    processes=$((processes + 1))
    if [ -z "$summary" ]; then
        # a process that ended without a summary: killed, or crashed under the checker
        echo "memcheck: no summary in $log" >&2
        status=1
        continue
    fi
    if [ "$summary" -gt 0 ]; then
        echo "memcheck: $summary errors in $log:" >&2
        grep -E '^==[0-9]+== (Invalid|Conditional|Use of|Syscall|Mismatched|Source and)' "$log" \
            | sort | uniq -c >&2
    fi
    errors=$((errors + summary))
done
echo "memcheck: $errors errors in $processes processes (logs in $out/)"
if [ "$errors" -ne 0 ] || [ "$status" -ne 0 ]; then
    echo "memcheck: FAILED: a test failed or memcheck reported" >&2
    exit 1
fi
