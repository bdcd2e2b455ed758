#!/usr/bin/env python
"""The raw-log reader log.rawlog against the same rules as a plain-Python line parser with
regular expressions (bench/rawlog_reference.py), and against merely reading the file, on a
generated solver log of 10^6 lines; then the incremental read of 100 appended lines.

Prints a table and leaves it in bench/rawlog.md of the build (build/ or build/X.Y/).

    rawlog.py [--lines N] [--repeats N]
"""
from __future__ import division, print_function

import argparse
import math
import os
import sys

import rawlog_reference
from harness import OUT, best_time, make_dir, table, timer
from log import rawlog

CHUNK = 1 << 20


class LogWriter(object):
    """A detector's run as the framework logs it: every 20 iterations the loss line, four
    training outputs, the lr line and the script's own speed line; a test every 1000."""

    def __init__(self):
        self.iteration = 0
        self.micro = 0

    def stamp(self):
        self.micro += 12345
        seconds, micro = divmod(self.micro, 10 ** 6)
        minutes, seconds = divmod(seconds, 60)
        hours, minutes = divmod(minutes, 60)
        days, hours = divmod(hours, 24)
        return 'I%02d%02d %02d:%02d:%02d.%06d 17038' % (4, 15 + days, hours, minutes, seconds, micro)

    def lines(self, count):
        out = []
        if not self.micro:
            out.append('%s solver.cpp:48] Initializing solver from parameters: ' % self.stamp())
            out.extend(['base_lr: 0.001', 'max_iter: 70000'])
            out.append('%s solver.cpp:279] Solving VGG_ILSVRC_16_layers' % self.stamp())
        while len(out) < count:
            i = self.iteration
            if i % 1000 == 0:
                out.append('%s solver.cpp:330] Iteration %d, Testing net (#0)' % (self.stamp(), i))
                out.append('%s solver.cpp:397]     Test net output #0: accuracy = 0.%04d'
                           % (self.stamp(), i % 9973))
                out.append('%s solver.cpp:397]     Test net output #1: loss = %.6g (* 1 = %.6g '
                           'loss)' % (self.stamp(), 1.0 / (i + 1), 1.0 / (i + 1)))
            out.append('%s solver.cpp:228] Iteration %d, loss = %.6g'
                       % (self.stamp(), i, 2.0 / (i + 2)))
            for k, name in enumerate(('loss_bbox', 'loss_cls', 'rpn_cls_loss', 'rpn_loss_bbox')):
                value = (i % 997 + k) * 1.23457e-4
                out.append('%s solver.cpp:244]     Train net output #%d: %s = %.6g (* 1 = %.6g '
                           'loss)' % (self.stamp(), k, name, value, value))
            out.append('%s sgd_solver.cpp:106] Iteration %d, lr = %g'
                       % (self.stamp(), i, 0.001 * 0.1 ** (i // 50000 % 4)))
            out.append('speed: 0.%03ds / iter' % (i % 1000))
            self.iteration += 20
        return ''.join(line + '\n' for line in out[:count]).encode('ascii')


def read_whole(path):
    with open(path, 'rb') as f:
        return f.read()


def read_chunks(path):
    buffer = bytearray(CHUNK)
    with open(path, 'rb', 0) as f:
        while f.readinto(buffer):
            pass


def read_with_reader(path):
    reader = rawlog.Reader(path, year=2017)
    reader.read()
    return reader


def same_tables(reader, reference):
    """The layout tables, every series, the start and max_iter as the plain-Python parser
    has them."""
    def cells(columns):
        return [[None if math.isnan(v) else v for v in column] for column in columns]

    def series(names, iters, seconds, values, printed):
        return (list(names), list(iters), list(seconds), cells(values),
                [list(bytearray(p)) for p in printed])
    train, test, tables, start, max_iter = reference
    return ((cells(reader.train()), cells(reader.test())) == (cells(train), cells(test)) and
            reader.series_tables() == tuple(tables) and
            all(series(*reader.series(t)) == series(*tables[t]) for t in tables) and
            (reader.start, reader.max_iter) == (start, max_iter))


def incremental(path, writer, appends):
    """Seconds per read() of 100 appended lines, at the end of the whole log."""
    reader = read_with_reader(path)
    pieces = [writer.lines(100) for _ in range(appends)]
    times = []
    with open(path, 'ab') as f:
        for piece in pieces:
            f.write(piece)
            f.flush()
            start = timer()
            reader.read()
            times.append(timer() - start)
    times.sort()
    return times[len(times) // 2], reader


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--lines', type=int, default=10 ** 6)
    parser.add_argument('--repeats', type=int, default=7)
    args = parser.parse_args()
    make_dir(OUT)
    path = os.path.join(OUT, 'raw-%d.log' % args.lines)
    small = os.path.join(OUT, 'raw-100.log')
    writer = LogWriter()
    with open(path, 'wb') as f:
        for _ in range(args.lines // 100000):
            f.write(writer.lines(100000))
        f.write(writer.lines(args.lines % 100000))
    with open(small, 'wb') as f:
        f.write(LogWriter().lines(100))
    size = os.path.getsize(path)

    read_whole(path)  # into the page cache
    plain = best_time(lambda: read_whole(path), args.repeats)
    chunked = best_time(lambda: read_chunks(path), args.repeats)
    native = best_time(lambda: read_with_reader(path), args.repeats)
    reader = read_with_reader(path)
    columns = best_time(lambda: (reader.train(), reader.test()), args.repeats)
    every_series = best_time(lambda: [reader.series(t) for t in reader.series_tables()],
                             args.repeats)
    start = timer()
    reference = rawlog_reference.parse(path, 2017)
    python = timer() - start
    if not same_tables(reader, reference):
        sys.exit('rawlog bench: the reader and the plain-Python parser disagree')
    hundred = best_time(lambda: read_with_reader(small), 50)
    appended, grown = incremental(path, writer, 200)
    whole = read_with_reader(path)
    if not same_tables(grown, (rawlog_reference.parse(path, 2017))):
        sys.exit('rawlog bench: the incremental reads and one read disagree')

    rows = len(reader.train()[0]) + len(reader.test()[0])
    lines = [
        '## Raw log reader: %d lines, %.1f MB, %d rows (%s)' % (args.lines, size / 1e6, rows,
                                                              sys.version.split()[0]),
        '',
        table(['reading the whole log', 'time', 'against the plain read'], [
            ['plain read, `f.read()`', '%.1f ms' % (plain * 1e3), '1.00'],
            ['plain read, 1 MiB `readinto` chunks', '%.1f ms' % (chunked * 1e3),
             '%.2f' % (chunked / plain)],
            ['`Reader(path).read()`', '%.1f ms' % (native * 1e3), '%.2f' % (native / plain)],
            ['`train()` and `test()` afterwards', '%.1f ms' % (columns * 1e3), ''],
            ['`series(t)` of every table afterwards', '%.1f ms' % (every_series * 1e3), ''],
            ['plain-Python parser (bench/rawlog_reference.py)', '%.0f ms' % (python * 1e3),
             '%.0f' % (python / plain)]]),
        '',
        'The reader is %.0f times faster than the plain-Python parser and takes %.2f times '
        'the plain read (%.2f times the chunked read).' % (python / native, native / plain,
                                                          native / chunked),
        '',
        table(['incremental', 'time'], [
            ['`read()` of 100 lines appended to the whole log (median of 200)',
             '%.1f us' % (appended * 1e6)],
            ['`Reader(path).read()` of a 100-line log', '%.1f us' % (hundred * 1e6)],
            ['`Reader(path).read()` of the whole log', '%.1f us' % (native * 1e6)]]),
        '',
    ]
    text = '\n'.join(lines)
    print(text)
    with open(os.path.join(OUT, 'rawlog.md'), 'w') as f:
        f.write(text)
    del whole


if __name__ == '__main__':
    main()
