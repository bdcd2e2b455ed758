# -*- coding: utf-8 -*-
"""Both sides end to end, with pandas and matplotlib (Agg), on generated logs of 10^3 to 10^6
records: time and peak memory of both readers and show_logs, instructions of one call under
callgrind, and their tables.

Its workers run in processes of their own: end_to_end.py --worker e2e|e2e-count|peak ...."""
from __future__ import division, print_function

import gc
import json
import os
import resource
import sys

import harness
from harness import fine_ratio, median, ratio, table
from sides import SIDES, load_sides

try:
    xrange
except NameError:   # Python 3: range is lazy already
    xrange = range

SCRIPT = 'end_to_end.py'
LOGS = os.path.join(harness.OUT, 'logs')
SIZES = (10 ** 3, 10 ** 4, 10 ** 5, 10 ** 6)
COUNTED_SIZES = (10 ** 3, 10 ** 4, 10 ** 5)  # under callgrind: 10^6 takes minutes
FUNCTIONS = ('get_train_data', 'get_test_data', 'show_logs')
WARM_RECORDS = 10  # the logs of the untimed first call that loads what pyplot loads lazily


# --- generated logs ---------------------------------------------------------------------------

def log_paths(records):
    return (os.path.join(LOGS, 'train_%d.log' % records),
            os.path.join(LOGS, 'test_%d.log' % records))


def write_log(path, caption, rows):
    if os.path.exists(path):
        return
    part = path + '.part'
    with open(part, 'w') as f:
        f.write(caption + '\n')
        chunk = []
        for row in rows:
            chunk.append(row)
            if len(chunk) == 10000:
                f.write('\n'.join(chunk) + '\n')
                chunk = []
        if chunk:
            f.write('\n'.join(chunk) + '\n')
    os.rename(part, path)


def generate_logs(sizes):
    """Training and test logs of each size (records after the caption line), made once."""
    import math
    import random
    harness.make_dir(LOGS)
    for records in sorted(set(sizes) | {WARM_RECORDS}):
        train, test = log_paths(records)
        rng = random.Random(records)

        def train_rows():
            for i in xrange(records):
                d = math.exp(-i / (records / 4.0 + 1))
                yield '%d,%.2f,%g,%.6f,%.6f,%.6f,%.6f' % (
                    20 * i, 0.29 * i, 0.001, 0.1 + 0.3 * d * rng.random(),
                    0.2 + 0.7 * d * rng.random(), 0.05 + 0.4 * d * rng.random(),
                    0.02 + 0.1 * d * rng.random())

        def test_rows():
            for i in xrange(records):
                d = math.exp(-i / (records / 4.0 + 1))
                yield '%d,%.2f,%g,%.6f,%.6f' % (500 * i, 12.0 * i, 0.001,
                                                 0.9 - 0.6 * d * rng.random(),
                                                 0.3 + 1.4 * d * rng.random())

        write_log(train, 'NumIters,Seconds,LearningRate,bbox_loss,cls_loss,rpn_cls_loss,'
                         'rpn_loss_bbox', train_rows())
        write_log(test, 'NumIters,Seconds,LearningRate,accuracy,loss', test_rows())


# --- workers ----------------------------------------------------------------------------------

def peak_kb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def e2e_setup(function, sides):
    import matplotlib
    matplotlib.use('Agg')
    import matplotlib.pyplot as plt
    loaded = load_sides(fake=False)

    def arguments(n):
        train, test = log_paths(n)
        return {'get_train_data': (train, 10), 'get_test_data': (test, 10),
                'show_logs': (train, test, 10)}[function]

    functions = dict((side, getattr(loaded[side], function)) for side in sides)
    for f in functions.values():  # loads what pandas and pyplot load at their first use
        f(*arguments(WARM_RECORDS))
        plt.close('all')
    gc.collect()
    return functions, arguments, plt


def e2e_worker(function, records, budget, least):
    """Both sides' function on the logs of `records` records in one process, the calls
    alternating (which side goes first alternates too): prints each side's times."""
    timer = harness.timer
    functions, arguments, plt = e2e_setup(function, SIDES)
    given = arguments(records)
    times = dict((side, []) for side in SIDES)
    spent = 0.0
    while len(times['native']) < least or (spent < budget and len(times['native']) < 30):
        order = SIDES if len(times['native']) % 2 == 0 else SIDES[::-1]
        for side in order:
            start = timer()
            functions[side](*given)
            elapsed = timer() - start
            times[side].append(elapsed)
            spent += elapsed
            plt.close('all')
    print(json.dumps(times))


def e2e_count_worker(sizes):
    """Under callgrind: one dump per function, size and side, labelled
    e2e/SIDE/FUNCTION/RECORDS/TURN, each of one call after a full collection. The sides take
    turns A, B, B, A, so that what one call leaves warm in the libraries' caches favours
    neither."""
    marks = harness.markers()
    for function in FUNCTIONS:
        functions, arguments, plt = e2e_setup(function, SIDES)
        for records in sizes:
            given = arguments(records)
            for turn, side in enumerate(SIDES + SIDES[::-1]):
                label = 'e2e/%s/%s/%d/%d' % (side, function, records, turn)
                gc.collect()
                marks.zero()
                functions[side](*given)
                marks.dump(label)
                plt.close('all')


def peak_worker(side, function, records):
    """The rise of the peak resident size in one side's first call, over the peak after the
    imports and an untimed call on small logs: a process of its own for each side."""
    functions, arguments, plt = e2e_setup(function, [side])
    base = peak_kb()
    functions[side](*arguments(records))
    print(json.dumps({'peak_kb': peak_kb() - base, 'base_kb': base}))


# --- measuring, from the driver ---------------------------------------------------------------

def e2e_counts():
    """{(records, function): {side: [Ir of each turn]}} of the dumps of e2e_count_worker."""
    counts = {}
    for label, path in harness.dump_files('e2e').items():
        _, side, function, records, _ = label.split('/')
        counts.setdefault((int(records), function), {}).setdefault(side, []).append(
            harness.dump_total(path))
    return counts


def measure(sizes, quick, counted_sizes, counting):
    """({(records, function): the sides' times, peaks and instructions}, the sizes counted
    under callgrind, which only happens when `counting`)."""
    print('bench: generating logs in %s ...' % os.path.relpath(LOGS, harness.ROOT),
          file=sys.stderr)
    generate_logs(sizes)
    e2e = {}
    for records in sizes:
        print('bench: end to end, %d records ...' % records, file=sys.stderr)
        for function in FUNCTIONS:
            r = dict((side, {'times': [], 'peaks': []}) for side in SIDES)
            budget = 0.5 if quick else 1.5
            # Two processes, so that a slow process shows as noise.
            for _ in range(1 if quick else 2):
                out = json.loads(harness.worker(SCRIPT, 'e2e', function, records, budget,
                                                3 if quick else 5))
                for side in SIDES:
                    r[side]['times'].append(min(out[side]))
                    r[side].setdefault('all', []).extend(out[side])
            for side in SIDES:
                out = json.loads(harness.worker(SCRIPT, 'peak', side, function, records))
                r[side]['peaks'].append(out['peak_kb'])
            spread = max((max(r[s]['times']) - min(r[s]['times'])) / min(r[s]['times'])
                         for s in SIDES)
            r['noise'] = spread
            e2e[(records, function)] = r
    counted = [n for n in sizes if n in (counted_sizes[:1] if quick else counted_sizes)
               and counting]
    if counted:
        print('bench: end to end under callgrind, %s records ...'
              % ', '.join(str(n) for n in counted), file=sys.stderr)
        harness.counted_worker('e2e', SCRIPT, 'e2e-count', *counted)
        for key, sides in e2e_counts().items():
            e2e[key]['instructions'] = sides
    return e2e, counted


# --- the tables -------------------------------------------------------------------------------

def e2e_table(e2e, sizes):
    rows = []
    for records in sizes:
        for function in FUNCTIONS:
            r = e2e[(records, function)]
            best = dict((side, min(r[side]['times'])) for side in SIDES)
            peak = dict((side, min(r[side]['peaks'])) for side in SIDES)
            middle = dict((side, median(r[side]['all'])) for side in SIDES)
            turns = r.get('instructions', {})
            counted = dict((side, min(turns[side])) for side in turns)
            spread = max((max(t) - min(t)) / float(min(t)) for t in turns.values()) \
                if turns else None
            rows.append(['{:,}'.format(records), function, '%.2f' % (best['native'] * 1e3),
                         '%.2f' % (best['reference'] * 1e3),
                         ratio(best['native'], best['reference']),
                         ratio(middle['native'], middle['reference']),
                         fine_ratio(counted.get('native'), counted.get('reference')),
                         '%.2f' % (100 * spread) if spread is not None else 'n/a',
                         '%.1f' % (r['noise'] * 100),
                         '%.1f' % (peak['native'] / 1024.0), '%.1f' % (peak['reference'] / 1024.0),
                         '%.2f' % (best['native'] * 1e6 / records)])
    return table(['records', 'function', 'native ms', 'reference ms', 'native/reference best',
                  'native/reference median', 'native/reference Ir', 'Ir spread %', 'noise %', 'native peak MiB', 'reference peak MiB', 'native µs/record'],
                 rows)


def growth_tables(e2e, sizes, own_times):
    """How time and peak grow from one size to the next, per function, and what the libraries
    take."""
    steps = list(zip(sizes, sizes[1:]))
    rows = []
    for function in FUNCTIONS:
        time = lambda n: min(e2e[(n, function)]['native']['times'])
        peak = lambda n: max(min(e2e[(n, function)]['native']['peaks']), 1)
        row = [function]
        for small, large in steps:
            row.append('%.2f / %.2f' % (time(large) / time(small), peak(large) / peak(small)))
        rows.append(row)
    fits = table(['function'] + ['%s to %s: time / peak' % ('{:,}'.format(a), '{:,}'.format(b))
                                 for a, b in steps], rows)
    shares = []
    for records in sizes:
        best = lambda function: min(e2e[(records, function)]['native']['times'])
        own = own_times.get
        reader_share = 1 - own('get_train_data') / best('get_train_data')
        report = best('show_logs')
        readers = best('get_train_data') + best('get_test_data')
        shares.append(['{:,}'.format(records), '%.4f' % (100 * reader_share),
                       '%.4f' % (100 * (1 - own('show_logs') / report)),
                       '%.1f' % (100 * min(readers, report) / report),
                       '%.1f' % (100 * max(report - readers, 0) / report)])
    return fits, table(['records', 'libraries % of get_train_data',
                        'libraries % of show_logs', 'readers (pandas) % of show_logs',
                        'drawing and saving (matplotlib) % of show_logs'], shares)


def sections(e2e, sizes, counted, own_times, quick):
    """The report's end-to-end section; `own_times` is the native seconds per call on the fakes
    of each function."""
    fits, shares = growth_tables(e2e, sizes, own_times)
    return ['## End to end (pandas, matplotlib Agg)\n',
            'Best and median time of at least %d calls of each side in each of %d '
            'processes, the two sides\' calls alternating in one process; peak = rise '
            'of the peak resident size in the first call, in a process of each side\'s '
            'own. The ratio is native/reference: at most 1.00 the module is not '
            'slower. Ir: the instructions of one call of each side under callgrind, '
            'after a full collection, the fewer of two turns taken A, B, B, A (%s); Ir spread: the largest difference between one side\'s two '
            'turns, which is the libraries\' own state (caches, allocator, collector). '
            'Noise: the largest spread of one side\'s best times between '
            'the processes.\n'
            % (3 if quick else 5, 1 if quick else 2,
               'at %s records' % ', '.join('{:,}'.format(n) for n in counted)
               if counted else 'not counted in this run'),
            e2e_table(e2e, sizes), '',
            'Growth of the native side: the factor by which its best time and its peak '
            'grow from one size to the next (10 times the records: a factor of 10 or '
            'less is linear or better):\n', fits, '',
            'Share of the libraries: the module\'s own time per call (on the fakes, '
            'above, fakes included) against the whole call; the readers\' share of '
            'show_logs is pandas, the rest matplotlib:\n', shares, '']


if __name__ == '__main__':
    kind, arguments = harness.worker_request()
    if kind == 'e2e':
        e2e_worker(arguments[0], int(arguments[1]), float(arguments[2]), int(arguments[3]))
    elif kind == 'e2e-count':
        e2e_count_worker([int(n) for n in arguments])
    elif kind == 'peak':
        peak_worker(arguments[0], arguments[1], int(arguments[2]))
    else:
        harness.no_worker(kind)
