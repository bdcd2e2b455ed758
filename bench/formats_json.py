#!/usr/bin/env python
"""JSON-lines logs: log.rawlog's JsonLines and the command line's source of a run (the
scan, then the records by table and name, as the chart reads them) against a plain read of
the file and against Python's json reading it line by line (the peer), on two generated
logs of 10^6 lines: detectron2's metrics.json (19 numbers a line, each printed to its last
digit) and mmdetection's *.log.json (a mode, per-epoch iterations, 13 numbers rounded to 5
decimals); then 100 lines appended to the whole log. Rounds alternate between the sides;
each side's best is shown.

Prints a table and leaves it in bench/formats_json.md of the build (build/ or build/X.Y/).

    formats_json.py [--lines N] [--rounds N] [--small]
"""
from __future__ import division, print_function

import argparse
import json
import os
import random
import sys

from harness import OUT, make_dir, median, table, timer
from log import rawlog
from log.cli.sources import json_lines
from log.cli.sources.steps import GROUP_KEY, STEP_KEYS

DETECTRON2_KEYS = ['data_time', 'eta_seconds', 'fast_rcnn/cls_accuracy',
                   'fast_rcnn/false_negative', 'fast_rcnn/fg_cls_accuracy', 'loss_box_reg',
                   'loss_cls', 'loss_mask', 'loss_rpn_cls', 'loss_rpn_loc', 'lr',
                   'mask_rcnn/accuracy', 'roi_head/num_bg_samples', 'roi_head/num_fg_samples',
                   'rpn/num_neg_anchors', 'rpn/num_pos_anchors', 'time', 'total_loss']
MMDET_KEYS = ['lr', 'memory', 'data_time', 'loss_rpn_cls', 'loss_rpn_bbox', 'loss_cls', 'acc',
              'loss_bbox', 'loss', 'time']


def detectron2_lines(count, rng):
    for i in range(count):
        record = dict((key, rng.random()) for key in DETECTRON2_KEYS)
        record['iteration'] = 20 * i + 19
        yield json.dumps(record, sort_keys=True)


def mmdet_lines(count, rng, logged=100):
    yield json.dumps({'env_info': 'sys.platform: linux', 'config': 'model = dict()',
                      'seed': 0})
    for i in range(count - 1):
        epoch, n = divmod(i, logged)
        record = {'mode': 'train', 'epoch': epoch + 1, 'iter': 50 * (n + 1)}
        record.update((key, round(rng.random() * 3, 5)) for key in MMDET_KEYS)
        yield json.dumps(record)


def write(path, lines):
    with open(path, 'w') as f:
        for line in lines:
            f.write(line + '\n')


def plain_read(path):
    with open(path, 'rb') as f:
        return len(f.read())


def scan(path):
    lines = rawlog.JsonLines(path, STEP_KEYS, GROUP_KEY)
    while True:
        lines.read()
        lines.take()
        if not lines.more:
            return lines.records


def source_read(path):
    source = json_lines.open_run(path)
    source.read(final=True)
    return source, source.readings()


def python_json(path):
    """The peer: each line through json.loads, its numbers kept by name."""
    columns = {}
    with open(path, 'rb') as f:
        for line in f:
            record = json.loads(line)
            for name, value in record.items():
                if isinstance(value, (int, float)):
                    columns.setdefault(name, []).append(value)
    return columns


def agree(path):
    """The source's series are the numbers Python's json reads, name by name."""
    source, readings = source_read(path)
    reference = python_json(path)
    for reading in readings:
        for column in reading.columns:
            got = list(column.values[column.printed])
            if got != [float(v) for v in reference[column.name]]:
                return False
    return True


def timed(function, *args):
    start = timer()
    function(*args)
    return timer() - start


def appended(path, lines, count=50):
    """Median seconds of a source's read() of 100 lines appended to the whole log."""
    source = json_lines.open_run(path)
    source.read()
    times = []
    with open(path, 'a') as f:
        for _ in range(count):
            f.write(''.join(next(lines) + '\n' for _ in range(100)))
            f.flush()
            start = timer()
            source.read()
            times.append(timer() - start)
    return median(times), source.records


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    # make bench-formats hands every formats_*.py the same FORMATS_BENCH_ARGS: the event
    # script's --rounds and --small mean the same here, and --no-accumulator has no peer to skip.
    parser.add_argument('--lines', type=int, default=10 ** 6)
    parser.add_argument('--rounds', '--repeats', dest='repeats', type=int, default=5)
    parser.add_argument('--small', action='store_true', help='10^5 lines instead')
    parser.add_argument('--no-accumulator', action='store_true', help='no effect here')
    args = parser.parse_args()
    if args.small:
        args.lines = min(args.lines, 10 ** 5)
    make_dir(OUT)
    rng = random.Random(31)
    logs = [('detectron2 metrics.json', os.path.join(OUT, 'metrics-%d.json' % args.lines),
             detectron2_lines),
            ('mmdetection *.log.json', os.path.join(OUT, 'mmdet-%d.log.json' % args.lines),
             mmdet_lines)]
    rows, notes = [], []
    for title, path, lines in logs:
        write(path, lines(args.lines, rng))
        small = path + '.small'
        write(small, lines(10000, rng))
        if not agree(small):
            sys.exit('formats_json bench: the source and Python\'s json disagree on %s'
                     % small)
        plain_read(path)  # into the page cache
        best = {'plain': [], 'scan': [], 'source': []}
        for _ in range(args.repeats):  # alternating
            best['plain'].append(timed(plain_read, path))
            best['scan'].append(timed(scan, path))
            best['source'].append(timed(source_read, path))
        plain, scanned, sourced = [min(best[k]) for k in ('plain', 'scan', 'source')]
        peer = timed(python_json, path)
        grown, records = appended(path, lines(10 ** 9, rng))
        size = os.path.getsize(path)
        rows += [
            ['%s, %.0f MB: plain read, `f.read()`' % (title, size / 1e6),
             '%.0f ms' % (plain * 1e3), '1.00'],
            ['%s: `JsonLines` scan' % title, '%.0f ms' % (scanned * 1e3),
             '%.2f' % (scanned / plain)],
            ['%s: the run\'s source, every series in memory' % title,
             '%.0f ms' % (sourced * 1e3), '%.2f' % (sourced / plain)],
            ['%s: Python\'s `json.loads` per line (the peer)' % title,
             '%.0f ms' % (peer * 1e3), '%.1f' % (peer / plain)],
        ]
        notes.append('%s: 100 lines appended to the whole log of %d records read in %.2f ms '
                     '(median of 50).' % (title, records, grown * 1e3))
        os.remove(small)
    text = '\n'.join([
        '## JSON-lines logs: %d lines each (%s)' % (args.lines, sys.version.split()[0]), '',
        table(['reading the whole log', 'time (best of %d)' % args.repeats,
               'against the plain read'], rows), ''] + notes + [''])
    print(text)
    with open(os.path.join(OUT, 'formats_json.md'), 'w') as f:
        f.write(text)


if __name__ == '__main__':
    main()
