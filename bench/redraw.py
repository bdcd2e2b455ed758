#!/usr/bin/env python
"""The watch's redraw of a long run: a generated training log of 200,000 records (and its
test log), drawn once, then grown by a few records and redrawn in the same figure (the drawn
artists take the new data, cut down to the panel's pixels), and saved; against drawing it
afresh in a new figure.

Prints a table and leaves it in bench/redraw.md of the build (build/ or build/X.Y/).

    redraw.py [--records N] [--repeats N]
"""
from __future__ import division, print_function

import argparse
import math
import os
import random

import matplotlib
matplotlib.use('Agg')

from harness import OUT, make_dir, median, table, timer  # noqa: E402
from log.cli.model.run import Run  # noqa: E402
from log.cli.render import chart  # noqa: E402
from log.cli.sources import opening as sources  # noqa: E402
from log.cli.files import save_atomically  # noqa: E402
from log.cli.sources.tables import TEST, TRAIN  # noqa: E402

APPENDED = 20  # records between two redraws


def train_record(n, rng):
    decay = 1.0 / (1 + n / 20000.0)
    values = [decay * (0.5 + rng.random()) * scale for scale in (0.3, 0.6, 0.1, 0.05)]
    if rng.random() < 0.001:
        values[3] *= 40  # a spike
    return '%d,%.2f,0.001,%s\n' % (20 * n, n * 0.4, ','.join('%.6g' % v for v in values))


def test_record(n, rng):
    return '%d,%.2f,0.001,%.4f,%.4f\n' % (20 * n, n * 0.4, 1 - 0.5 / math.sqrt(n + 1),
                                           0.5 / math.sqrt(n + 1) + 0.01 * rng.random())


def write_logs(directory, records):
    rng = random.Random(records)
    train = os.path.join(directory, 'train_%d.csv' % records)
    test = os.path.join(directory, 'test_%d.csv' % records)
    with open(train, 'w') as f:
        f.write(TRAIN.caption + '\n')
        f.writelines(train_record(n, rng) for n in range(records))
    with open(test, 'w') as f:
        f.write(TEST.caption + '\n')
        f.writelines(test_record(n, rng) for n in range(0, records, 1000))
    return train, test, rng


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--records', type=int, default=200000)
    parser.add_argument('--repeats', type=int, default=7)
    args = parser.parse_args()
    directory = os.path.join(OUT, 'redraw')
    make_dir(directory)
    train_log, test_log, rng = write_logs(directory, args.records)
    image = os.path.join(directory, 'chart.png')
    options = chart.Options(smooth=0.9)
    view = Run('run', sources.open_run(train_log, test_log), {})
    view.poll()

    start = timer()
    fig = chart.new_figure(options)
    chart.draw(fig, [view], options)
    first = timer() - start

    reads, redraws, saves, afresh = [], [], [], []
    records = args.records
    for _ in range(args.repeats):
        with open(train_log, 'a') as f:
            f.writelines(train_record(records + k, rng) for k in range(APPENDED))
        records += APPENDED
        start = timer()
        view.poll()  # the series as read, as the watch takes them
        reads.append(timer() - start)
        start = timer()
        chart.draw(fig, [view], options)
        redraws.append(timer() - start)
        start = timer()
        save_atomically(fig, image)
        saves.append(timer() - start)
        start = timer()
        new = chart.new_figure(options)
        chart.draw(new, [view], options)
        save_atomically(new, image)
        afresh.append(timer() - start)
        new.clf()
    points = sum(len(line.get_xdata()) for ax in fig.axes for line in ax.get_lines())
    rows = [['first draw', '%.3f' % first],
            ['read (the appended records) and the series made', '%.3f' % median(reads)],
            ['redraw (the artists take the new data)', '%.3f' % median(redraws)],
            ['save (PNG)', '%.3f' % median(saves)],
            ['redraw and save', '%.3f' % median([a + b for a, b in zip(redraws, saves)])],
            ['draw afresh in a new figure and save', '%.3f' % median(afresh)]]
    text = ('Redraw of a %d-record training log (%d records appended before each of %d '
            'redraws, each with its read; --smooth 0.9, %gx%g in at %d dpi; %d points drawn, '
            'of %d values), median '
            'seconds:\n\n%s\n' % (args.records, APPENDED, args.repeats, options.size[0],
                                   options.size[1], options.dpi, points,
                                   sum(len(s.values) for s in view.series),
                                   table(['step', 'seconds'], rows)))
    print(text)
    with open(os.path.join(OUT, 'redraw.md'), 'w') as f:
        f.write(text)


if __name__ == '__main__':
    main()
