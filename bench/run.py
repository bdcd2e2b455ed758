#!/usr/bin/env python
"""The native module against the plain-Python reference (bench/reference.py), side by side in
one run:

1. the module's own work: the readers and the report on the cheapest fakes of pd, plt and os
   (bench/fakes.py), called by position and by keyword; instructions per call counted under
   callgrind, and wall time;
2. failure reports: the same binding failure and the same reader failure repeated, and the
   first report under each key;
3. end to end, with pandas and matplotlib (Agg) on generated logs of 10^3 to 10^6 records: time
   and peak memory of both readers and show_logs.

Prints the tables; leaves them, the per-function profiles and the raw numbers in build/bench/.
The measurements are bench/own_work.py's (1 and 2) and bench/end_to_end.py's (3).

    run.py [--quick] [--no-e2e] [--no-callgrind] [--sizes 1000,10000,...]
"""
from __future__ import division, print_function

import argparse
import json
import os
import sys

import end_to_end
import harness
import own_work
from harness import OUT, ROOT, table
from machine import machine
from sides import load_sides


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--quick', action='store_true', help='fewer calls and repeats')
    parser.add_argument('--no-e2e', action='store_true', help='skip the end-to-end part')
    parser.add_argument('--no-callgrind', action='store_true', help='skip the counts')
    parser.add_argument('--sizes', default=','.join(str(n) for n in end_to_end.SIZES))
    parser.add_argument('--counted-sizes',
                        default=','.join(str(n) for n in end_to_end.COUNTED_SIZES),
                        help='the sizes also counted end to end under callgrind')
    options = parser.parse_args()
    sizes = [int(s) for s in options.sizes.split(',') if s]
    calls = 1000 if options.quick else 5000
    repeats = 3 if options.quick else 15

    harness.make_dir(OUT)
    load_sides(fake=True)  # fails here, early, when the module is not built

    counts = None
    if options.no_callgrind:
        print('bench: no instruction counts (--no-callgrind)', file=sys.stderr)
    elif not harness.can_count():
        print('bench: valgrind not found: no instruction counts', file=sys.stderr)
    else:
        print('bench: counting instructions under callgrind ...', file=sys.stderr)
        counts = own_work.count_instructions(calls)

    print('bench: timing the calls ...', file=sys.stderr)
    times = own_work.measure_times(repeats)

    e2e = {}
    if not options.no_e2e:
        counted_sizes = [int(n) for n in options.counted_sizes.split(',') if n]
        e2e, counted = end_to_end.measure(sizes, options.quick, counted_sizes,
                                          counting=counts is not None)

    sections = ['## Machine\n', table(['', ''], [[k, v] for k, v in machine()]), '']
    sections += own_work.sections(counts, times, calls, repeats)
    if e2e:
        sections += end_to_end.sections(e2e, sizes, counted, own_work.own_times(times),
                                        options.quick)
    report = '\n'.join(sections)
    print(report)
    with open(os.path.join(OUT, 'results.md'), 'w') as f:
        f.write(report + '\n')
    if counts:
        with open(os.path.join(OUT, 'profiles.md'), 'w') as f:
            f.write(own_work.profiles(counts, top=18) + '\n')
        print('bench: per-function profiles in %s' % os.path.relpath(
            os.path.join(OUT, 'profiles.md'), ROOT), file=sys.stderr)
    with open(os.path.join(OUT, 'results.json'), 'w') as f:
        json.dump({'counts': dict((k, v[0]) for k, v in (counts or {}).items()),
                   'times': times,
                   'e2e': dict(('%d %s' % k, v) for k, v in e2e.items())}, f, indent=1)


if __name__ == '__main__':
    main()
