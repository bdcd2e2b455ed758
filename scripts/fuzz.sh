#!/usr/bin/env bash
# Runs the raw reader's fuzz target (tests/fuzz/feed_fuzz.cpp) for a bounded time from a seed
# corpus cut from the real raw logs of tests/fixtures/real; fails on any finding.
#
#   scripts/fuzz.sh FUZZER DIR SECONDS
#
# Run by `make fuzz`. DIR gets the seeds (made afresh), the corpus the run grows (kept
# between runs) and, for a finding, the input that caused it.
set -uo pipefail

[ $# -eq 3 ] || { echo "usage: $0 FUZZER DIR SECONDS" >&2; exit 2; }
fuzzer=$1 dir=$2 seconds=$3
seeds=$dir/seeds corpus=$dir/corpus artifacts=$dir/artifacts
rm -rf "$seeds" "$artifacts" && mkdir -p "$seeds" "$corpus" "$artifacts" || exit 1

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
echo "fuzz: $n seeds from tests/fixtures/real, $seconds s"

"$fuzzer" -max_total_time="$seconds" -max_len=16384 -timeout=20 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" "$seeds"
status=$?
if [ "$status" -ne 0 ] || ls "$artifacts"/* >/dev/null 2>&1; then
    echo "fuzz: FAILED: a finding, kept in $artifacts/" >&2
    exit 1
fi
echo "fuzz: clean after $seconds s"
