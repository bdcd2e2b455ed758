#!/usr/bin/env python3
"""The event-file reader (log.rawlog.Events, and the run's source in the command line)
against a plain read() of the file, tensorboard's EventAccumulator and tensorboard's Rust
data server (tensorboard-data-server, in a venv of its own), on two files that tensorboardX
writes: detector-b's training table repeated to 200,000 records (1.2 million points), and a
1 GB run of 200,000 steps with 10 scalar tags and an image every 1,000 steps. Then the cost
of records appended to a file already read. Each side runs in a child process of its own,
the sides alternating in every round; the best time and the peak memory of each are kept.

Prints a table and leaves it in bench/formats_events.md of the build.

    formats_events.py [--rounds N] [--small] [--no-accumulator]

--small makes files a tenth as long (a quick look); the files are kept in the build's
bench/events/ and made again only when missing.
"""

import argparse
import csv
import json
import os
import subprocess
import sys
import time

from harness import OUT, ROOT, make_dir, table

EVENTS_DIR = os.path.join(OUT, 'events')
SERVER_VENV = os.path.join(OUT, 'data-server-venv')
SERVER_PIN = os.path.join(ROOT, 'requirements', 'bench-data-server.txt')
DETECTOR_B = os.path.join(ROOT, 'tests', 'fixtures', 'real', 'detector-b.train.csv')

# What a child process does, given its side and the file: seconds to every scalar in
# memory, the points it holds, and its peak resident memory (the 'read' side's is the
# interpreter's own). What each side imports anyway (numpy for the run's source, as the
# command line has it) is imported before the clock starts.
CHILD = r'''
import json, os, resource, sys, time
side, path = sys.argv[1], sys.argv[2]

def peak_kib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss

if side == 'accumulator':
    from tensorboard.backend.event_processing.event_accumulator import EventAccumulator
elif side == 'source':
    import numpy
    from log.cli.sources import event_files
elif side == 'events':
    from log import rawlog
start = time.perf_counter()
points = 0
if side == 'read':  # a plain read, as bench/rawlog.py's baseline
    with open(path, 'rb') as f:
        points = len(f.read())
elif side == 'chunks':
    chunk = bytearray(1 << 20)
    with open(path, 'rb', 0) as f:
        while f.readinto(chunk):
            pass
elif side == 'events':
    events = rawlog.Events(path)
    events.read()
    tags, steps, seconds, values, printed = events.series('scalars')
    points = sum(bytes(p).count(1) for p in printed)
elif side == 'source':
    run = event_files.open_run(os.path.dirname(path))
    run.read()
    points = sum(int(c.printed.sum()) for r in run.readings() for c in r.columns)
elif side == 'accumulator':
    reader = EventAccumulator(path, size_guidance={'scalars': 0})
    reader.Reload()
    points = sum(len(reader.Scalars(tag)) for tag in reader.Tags()['scalars'])
elapsed = time.perf_counter() - start
print(json.dumps({'seconds': elapsed, 'points': points, 'mib': peak_kib() / 1024.0}))
'''


def write_why_file(path, records):
    """detector-b's table, repeated to `records` records, each point an add_scalar (an
    empty cell, nan, none)."""
    import math
    import tensorboardX
    with open(DETECTOR_B) as f:
        rows = [[float(x) for x in row] for row in list(csv.reader(f))[1:]]
    writer = tensorboardX.SummaryWriter(os.path.dirname(path), filename_suffix='.why',
                                        max_queue=10000, flush_secs=3600)
    names = ('lr', 'bbox_loss', 'cls_loss', 'rpn_cls_loss', 'rpn_loss_bbox', 'loss')
    span = rows[-1][0] + 20
    for n in range(records):
        row = rows[n % len(rows)]
        step = int(row[0] + span * (n // len(rows)))
        values = row[2:] + [sum(row[3:])]
        for name, value in zip(names, values):
            if math.isnan(value):
                continue
            writer.add_scalar(('train/' if name != 'lr' else '') + name, value, step)
    writer.close()


def write_large_file(path, steps, image_every, image_side):
    """`steps` steps of 10 scalar tags, and a random (incompressible) image every
    image_every steps."""
    import numpy as np
    import tensorboardX
    writer = tensorboardX.SummaryWriter(os.path.dirname(path), filename_suffix='.large',
                                        max_queue=10000, flush_secs=3600)
    rng = np.random.RandomState(31)
    for step in range(steps):
        for k in range(10):
            writer.add_scalar('metric/%d' % k, (step % 997) * 0.001 + k, step)
        if step % image_every == 0:
            writer.add_image('sample', rng.randint(0, 256, (3, image_side, image_side),
                                                   dtype=np.uint8), step)
    writer.close()


def made(directory, suffix, make):
    """The event file in directory whose name ends in suffix, made when missing."""
    make_dir(directory)
    found = [n for n in os.listdir(directory) if n.endswith(suffix)]
    if not found:
        started = time.time()
        make()
        found = [n for n in os.listdir(directory) if n.endswith(suffix)]
        print('made %s in %.0f s' % (found[0], time.time() - started), file=sys.stderr)
    return os.path.join(directory, found[0])


def server_binary():
    """The data server's binary from a venv of its own, made when missing; None when it
    cannot be installed."""
    binary = os.path.join(SERVER_VENV, 'bin', 'tensorboard-data-server-binary')
    if not os.path.exists(binary):
        try:
            subprocess.check_call([sys.executable, '-m', 'venv', SERVER_VENV])
            subprocess.check_call([os.path.join(SERVER_VENV, 'bin', 'pip'), 'install', '-q',
                                   '--disable-pip-version-check', '--only-binary=:all:',
                                   '-r', SERVER_PIN])
            found = subprocess.check_output(
                [os.path.join(SERVER_VENV, 'bin', 'python'), '-c',
                 'import tensorboard_data_server as s; print(s.server_binary())'])
            os.symlink(found.decode().strip(), binary)
        except (subprocess.CalledProcessError, OSError) as error:
            print('the data server could not be installed: %s' % error, file=sys.stderr)
            return None
    return binary


def run_server(binary, directory, samples):
    """The data server's one load cycle of directory: (seconds to its end as the server
    reports it, the same from its start as seen here, its peak memory in MiB)."""
    command = [binary, '--logdir', directory, '--reload', 'once', '-v', '--port', '0',
               '--die-after-stdin']
    if samples:
        command += ['--samples-per-plugin', 'scalars=%s' % samples]
    started = time.perf_counter()
    server = subprocess.Popen(command, stdin=subprocess.PIPE, stderr=subprocess.PIPE,
                              universal_newlines=True)
    own = None
    try:
        for line in server.stderr:
            if 'Finished load cycle' in line:
                seen = time.perf_counter() - started
                own = line.rsplit('(', 1)[1].rstrip(')\n')
                break
        with open('/proc/%d/status' % server.pid) as status:
            peak = [int(l.split()[1]) for l in status if l.startswith('VmHWM:')][0] / 1024.0
    finally:
        server.kill()
        server.wait()
    if own is None:
        return None
    unit = {'ms': 1e-3, 'µs': 1e-6, 's': 1.0}
    number = ''.join(c for c in own if c.isdigit() or c == '.')
    return float(number) * unit[own[len(number):]], seen, peak


def child(side, path):
    env = dict(os.environ, PYTHONPATH=os.environ.get('PYTHONPATH', ''))
    out = subprocess.check_output([sys.executable, '-c', CHILD, side, path], env=env)
    return json.loads(out.decode())


def appended_cost(path):
    """Seconds of the read() that takes the last 1% of the file's records, after the first
    99% were read, against reading the whole file; in this process."""
    from log import rawlog
    with open(path, 'rb') as f:
        data = f.read()
    cut, at = 0, 0
    while at < len(data) * 0.99:  # a cut at a record's end
        length = int.from_bytes(data[at:at + 8], 'little')
        at += 16 + length
        cut = at
    growing = os.path.join(EVENTS_DIR, 'appended', 'events.out.tfevents.appended')
    make_dir(os.path.dirname(growing))
    with open(growing, 'wb') as f:
        f.write(data[:cut])
    events = rawlog.Events(growing)
    events.read()
    with open(growing, 'ab') as f:
        f.write(data[cut:])
    start = time.perf_counter()
    events.read()
    appended = time.perf_counter() - start
    whole = rawlog.Events(path)
    start = time.perf_counter()
    whole.read()
    return appended, time.perf_counter() - start, len(data) - cut


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--rounds', type=int, default=3)
    parser.add_argument('--small', action='store_true')
    parser.add_argument('--no-accumulator', action='store_true')
    args = parser.parse_args()
    scale = 10 if args.small else 1
    files = [
        ('detector-b x 200,000 records', made(
            os.path.join(EVENTS_DIR, 'why-%d' % scale), '.why',
            lambda: write_why_file(os.path.join(EVENTS_DIR, 'why-%d' % scale, 'x'),
                                   200000 // scale))),
        ('10 tags x 200,000 steps, images', made(
            os.path.join(EVENTS_DIR, 'large-%d' % scale), '.large',
            lambda: write_large_file(os.path.join(EVENTS_DIR, 'large-%d' % scale, 'x'),
                                     200000 // scale, 1000, 1240))),
    ]
    binary = server_binary()
    rows = []
    for name, path in files:
        best = {}
        sides = ['read', 'chunks', 'events', 'source', 'server all', 'server 1000']
        if not args.no_accumulator:
            sides.append('accumulator')
        for round_number in range(args.rounds):
            for side in sides:
                if side == 'accumulator' and round_number:
                    continue  # tens of seconds: one round
                if side.startswith('server'):
                    if binary is None:
                        continue
                    got = run_server(binary, os.path.dirname(path),
                                     'all' if side == 'server all' else None)
                    if got is None:
                        continue
                    result = {'seconds': got[1], 'own': got[0], 'mib': got[2]}
                else:
                    result = child(side, path)
                if side not in best or result['seconds'] < best[side]['seconds']:
                    best[side] = result
        read = best['read']['seconds']

        def cell(side, figure='seconds'):
            if side not in best:
                return 'n/a'
            got = best[side]
            text = '%.3f s (%.1f x read), %.0f MiB' % (got[figure], got[figure] / read, got['mib'])
            return text + (' [own %.3f s]' % got['own'] if 'own' in got else '')

        rows.append([name, '%.0f MB' % (os.path.getsize(path) / 1e6),
                     '%d' % best['events']['points'],
                     '%.3f s, %.0f MiB' % (read, best['read']['mib']), cell('chunks'),
                     cell('events'), cell('source'), cell('server all'), cell('server 1000'),
                     cell('accumulator')])
    appended, whole, size = appended_cost(files[0][1])
    header = ['file', 'size', 'points', '`f.read()`', '1 MiB `readinto`', 'Events',
              'the run\'s source',
              'data server, every point', 'data server, 1000 a tag', 'EventAccumulator']
    text = table(header, rows)
    text += ('\n\nAppended records: the last %d bytes (1%%) of the first file read in %.2f ms '
             'after the rest, against %.1f ms for the whole file.\n' % (
                 size, appended * 1e3, whole * 1e3))
    text += ('\nEach cell: the best of %d rounds (EventAccumulator one), and the peak resident '
             'memory of its process; the data server\'s time from its start to the end of its one load cycle '
             '(its own figure in brackets).\n' % args.rounds)
    print(text)
    with open(os.path.join(OUT, 'formats_events.md'), 'w') as f:
        f.write(text)


if __name__ == '__main__':
    main()
