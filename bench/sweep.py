# -*- coding: utf-8 -*-
"""The run chart of a sweep and of many series, timed on one or two checkouts in alternating
rounds, each command in a process of its own (logs generated once under /tmp):
  sweep     the one-shot chart of 40 raw logs of 34,000 iterations each (a learning-rate
            sweep: base_lr differs), and --summary of the same 40 runs
  classes   the one-shot chart of a raw log of about 190 KB whose test net prints 10, 20,
            40 or 80 per-class accuracies

Usage: .venv-3.12/bin/python bench/sweep.py [--before /work/main] [--after .] [--rounds 3]
       [--cases sweep,classes]
Each checkout needs `make build PYTHON=3.12` (build/3.12/)."""
from __future__ import print_function

import argparse
import datetime
import os
import random
import statistics
import subprocess
import sys
import time

import make_logs

CACHE = '/tmp/trendchart_sweep'
RUNS, ITERATIONS = 40, 34000
CLASSES = (10, 20, 40, 80)
CLASSES_BYTES = 190 * 1000


def sweep_logs():
    """RUNS raw logs of ITERATIONS iterations, base_lr from 0.1 down by halves."""
    head = make_logs.header()
    paths = []
    for n in range(RUNS):
        base_lr = 0.1 / 2 ** (n % 10) / (1 + n // 10)

        def fill(out, n=n, base_lr=base_lr):
            clock = make_logs.Clock(datetime.datetime(2027, 1, 3, 8, 0, 0, 5), 4000 + n)
            lines = [('base_lr: %g\n' % base_lr) if line.startswith('base_lr:') else line
                     for line in make_logs.restamp(head, clock, ITERATIONS)]
            out.writelines(lines)
            make_logs.stage_lines(out, clock, random.Random(n), ITERATIONS, base_lr)
        paths.append(write(os.path.join(CACHE, 'sweep', 'lr-%02d.raw.log' % n), fill))
    return paths


def classes_log(count):
    """A raw log of about CLASSES_BYTES: training records, and a test every 500 iterations
    that prints `count` per-class accuracies."""
    def fill(out):
        rng = random.Random(count)
        clock = make_logs.Clock(datetime.datetime(2027, 1, 3, 8, 0, 0, 5), 77)
        p = clock.prefix
        out.writelines(make_logs.restamp(make_logs.header(), clock, 100000))
        it = 0
        while out.tell() < CLASSES_BYTES:
            if it % 500 == 0:
                out.write('%sIteration %d, Testing net (#0)\n' % (p('solver.cpp:294'), it))
                for k in range(count):
                    out.write('%s    Test net output #%d: class_%d_accuracy = %.4f\n'
                              % (p('solver.cpp:343'), k, k, rng.random()))
            out.write('%sIteration %d, loss = %.5f\n' % (p('solver.cpp:228'), it,
                                                         1.0 / (1 + it / 1000.0)))
            out.write('%sIteration %d, lr = 0.01\n' % (p('sgd_solver.cpp:106'), it))
            clock.tick(1.0)
            it += 20
    return write(os.path.join(CACHE, 'classes-%d.raw.log' % count), fill)


def write(path, fill):
    if os.path.exists(path):
        return path
    if not os.path.isdir(os.path.dirname(path)):
        os.makedirs(os.path.dirname(path))
    part = path + '.part'
    with open(part, 'w') as out:
        fill(out)
    os.rename(part, path)
    return path


def timed(root, args):
    env = dict(os.environ, PYTHONPATH=os.path.join(root, 'build', '3.12'), MPLBACKEND='Agg')
    start = time.time()
    done = subprocess.run([sys.executable, '-m', 'log'] + args, cwd=root, env=env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    took = time.time() - start
    if done.returncode:
        sys.exit('%s: %s\n%s' % (root, ' '.join(args), done.stderr.decode()))
    return took


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--before')
    parser.add_argument('--after', default='.')
    parser.add_argument('--rounds', type=int, default=3)
    parser.add_argument('--cases', default='sweep,classes')
    args = parser.parse_args()
    cases = []
    image = os.path.join(CACHE, 'chart.png')
    if 'sweep' in args.cases:
        logs = sweep_logs()
        cases.append(('chart of %d runs' % RUNS, logs + ['--no-show', '--output', image]))
        cases.append(('--summary of %d runs' % RUNS, logs + ['--summary']))
    if 'classes' in args.cases:
        for count in CLASSES:
            cases.append(('chart, %d per-class outputs' % count,
                          [classes_log(count), '--no-show', '--output', image]))
    sides = [(name, os.path.abspath(root)) for name, root in (('before', args.before),
                                                              ('after', args.after)) if root]
    print('| case | ' + ' | '.join('%s median (min) s' % name for name, _ in sides) + ' |')
    print('| --- |' + ' --- |' * len(sides))
    for title, command in cases:
        times = dict((name, []) for name, _ in sides)
        for _ in range(args.rounds):
            for name, root in sides:
                times[name].append(timed(root, command))
        print('| %s | %s |' % (title, ' | '.join(
            '%.2f (%.2f)' % (statistics.median(times[name]), min(times[name]))
            for name, _ in sides)))
        sys.stdout.flush()


if __name__ == '__main__':
    main()
