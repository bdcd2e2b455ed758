#!/usr/bin/env bash
# Runs a fuzz target for a bounded time from a seed corpus; fails on any finding. The raw
# reader's (tests/fuzz/feed_fuzz.cpp) has seeds cut from the real raw logs of
# tests/fixtures/real and the JSON-lines logs of tests/fixtures/formats; with SEEDS_SCRIPT
# (the event reader's, tests/fuzz/events_fuzz.cpp) the seeds are what that script writes
# into the directory it is given.
#
#   scripts/fuzz.sh FUZZER DIR SECONDS [PYTHON SEEDS_SCRIPT]
#
# Run by `make fuzz`. DIR gets the seeds (made afresh), the corpus the run grows (kept
# between runs) and, for a finding, the input that caused it.
set -uo pipefail

[ $# -eq 3 ] || [ $# -eq 5 ] || { echo "usage: $0 FUZZER DIR SECONDS [PYTHON SEEDS_SCRIPT]" >&2; exit 2; }
fuzzer=$1 dir=$2 seconds=$3 python=${4:-} seeds_script=${5:-}
seeds=$dir/seeds corpus=$dir/corpus artifacts=$dir/artifacts
rm -rf "$seeds" "$artifacts" && mkdir -p "$seeds" "$corpus" "$artifacts" || exit 1

if [ -n "$seeds_script" ]; then
    "$python" "$seeds_script" "$seeds" || exit 1
else
    # Excerpts of at most 3000 bytes, cut at line ends, each behind the 4 bytes that choose the
    # line limit, the cut and the year: the reader's own limit, a cut at byte 700, the year 1990.
    n=0
    for log in "$(dirname "$0")"/../tests/fixtures/real/*.raw.log; do
        pieces=$(mktemp -d) || exit 1
        split -C 3000 "$log" "$pieces/piece."
        for piece in "$pieces"/piece.*; do
            n=$((n + 1))
            { printf '\007\002\274\063'; cat "$piece"; } >"$seeds/$n"
        done
        rm -rf "$pieces"
    done
    # The JSON-lines logs of tests/fixtures/formats whole, behind the same 4 bytes.
    for log in "$(dirname "$0")"/../tests/fixtures/formats/*.json; do
        n=$((n + 1))
        { printf '\007\002\274\063'; cat "$log"; } >"$seeds/$n"
    done
    echo "fuzz: $n seeds from tests/fixtures/real and tests/fixtures/formats, $seconds s"
fi

"$fuzzer" -max_total_time="$seconds" -max_len=16384 -timeout=20 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" "$seeds"
status=$?
if [ "$status" -ne 0 ] || ls "$artifacts"/* >/dev/null 2>&1; then
    echo "fuzz: FAILED: a finding, kept in $artifacts/" >&2
    exit 1
fi
echo "fuzz: clean after $seconds s ($(basename "$fuzzer"))"
