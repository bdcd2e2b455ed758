#!/usr/bin/env python
"""The command line following a CSV training log under --watch while a large block of records
is appended at once, against charting the same log once: wall time and peak resident memory
of each process, the drawing included on both sides; and, for scale, the log read once by
the command line's reader alone and by pandas.read_csv.

    csv_append.py [--rows N] [--dir DIR]

It writes a log of N records (1.6 million by default, about 100 MB), charts it once, then
starts a watch of a log holding only its caption and first record, appends the rest in one
write and times the watch until it reports the whole log.
"""
from __future__ import division, print_function

import argparse
import os
import signal
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, os.pardir, 'tests'))

from versions import subprocess  # noqa: E402

CAPTION = b'NumIters,Seconds,LearningRate,bbox_loss,cls_loss,rpn_cls_loss,rpn_loss_bbox\n'
BLOCK = 100000


def records(first, count):
    return b''.join(b'%d,%d.5,0.001,%.6f,%.6f,%.6f,%.6f\n' % (
        20 * n, n, 1.0 / (n % 997 + 1), 2.0 / (n % 991 + 1), 0.5 + n % 7 * 0.01,
        0.25 + n % 11 * 0.01) for n in range(first, first + count))


def write_log(path, rows):
    with open(path, 'wb') as log:
        log.write(CAPTION)
        for first in range(0, rows, BLOCK):
            log.write(records(first, min(BLOCK, rows - first)))


def command(log, *options):
    return [sys.executable, '-m', 'log', log, '--no-show', '--output',
            log + '.png'] + list(options)


def waited(process):
    """(exit status, peak resident memory in MB) of a child that is ending."""
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = status
    return status, usage.ru_maxrss / 1024.0


READERS = {
    'reader': 'from log.cli.sources.csv_log import CsvLog; from log.cli.sources.tables import TRAIN; '
              'CsvLog(sys.argv[1], TRAIN).read(final=True)',
    'pandas': 'import pandas; pandas.read_csv(sys.argv[1])',
}


def once(log, reader=None):
    start = time.time()
    process = subprocess.Popen(command(log) if reader is None else [
        sys.executable, '-c', 'import sys; ' + READERS[reader], log], stdout=subprocess.PIPE)
    process.stdout.read()
    status, peak = waited(process)
    assert status == 0, status
    return time.time() - start, peak


def watched(log, whole, rows):
    with open(whole, 'rb') as source:
        data = source.read()
    first_record = data.index(b'\n', len(CAPTION)) + 1
    with open(log, 'wb') as started:
        started.write(data[:first_record])
    process = subprocess.Popen(command(log, '--watch', '--interval', '0.2'),
                               stdout=subprocess.PIPE)
    assert process.stdout.readline().split()[1] == b'1'
    with open(log, 'ab') as appended:
        appended.write(data[first_record:])
    del data
    start = time.time()
    while True:
        line = process.stdout.readline()
        assert line, 'the watch ended early'
        if line.split()[1] == str(rows).encode('ascii'):
            break
    seconds = time.time() - start
    process.send_signal(signal.SIGINT)
    process.stdout.read()
    status, peak = waited(process)
    assert status == 0, status
    return seconds, peak


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--rows', type=int, default=1600000)
    parser.add_argument('--dir', default=None)
    args = parser.parse_args()
    directory = args.dir or tempfile.mkdtemp(prefix='csv-append.')
    whole = os.path.join(directory, 'whole.csv')
    write_log(whole, args.rows)
    size = os.path.getsize(whole) / 1e6
    once_time, once_peak = once(whole)
    watch_time, watch_peak = watched(os.path.join(directory, 'watched.csv'), whole, args.rows)
    print('| %d records, %.0f MB | wall time | peak RSS |' % (args.rows, size))
    print('| --- | --- | --- |')
    for reader, what in (('pandas', 'read once by pandas.read_csv'),
                         ('reader', 'read once by the CSV reader alone')):
        print('| %s | %.1f s | %.0f MB |' % ((what,) + once(whole, reader)))
    print('| charted once | %.1f s | %.0f MB |' % (once_time, once_peak))
    print('| appended under --watch | %.1f s | %.0f MB |' % (watch_time, watch_peak))
    print('| ratio | %.2f | %.2f |' % (watch_time / once_time, watch_peak / once_peak))


if __name__ == '__main__':
    main()
