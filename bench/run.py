#!/usr/bin/env python
# -*- coding: utf-8 -*-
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

    run.py [--quick] [--no-e2e] [--no-callgrind] [--sizes 1000,10000,...]
"""
from __future__ import division, print_function

import argparse
import gc
import glob
import json
import os
import platform
import re
import resource
import subprocess
import sys
import timeit

try:
    xrange
except NameError:   # Python 3: range is lazy already
    xrange = range

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
# The build of the interpreter that runs this (make bench names it: build/ or build/X.Y/).
BUILD = os.environ.get('TRENDCHART_BUILD') or os.path.join(ROOT, 'build')
OUT = os.path.join(BUILD, 'bench')
LOGS = os.path.join(OUT, 'logs')
CALLGRIND_DIR = os.path.join(OUT, 'callgrind')
SIDES = ('native', 'reference')
SIZES = (10 ** 3, 10 ** 4, 10 ** 5, 10 ** 6)
COUNTED_SIZES = (10 ** 3, 10 ** 4, 10 ** 5)  # end to end under callgrind: 10^6 takes minutes
FUNCTIONS = ('get_train_data', 'get_test_data', 'show_logs')
WARM_RECORDS = 10  # the logs of the untimed first call that loads what pyplot loads lazily

timer = timeit.default_timer


# --- the calls measured -----------------------------------------------------------------------
# One loop per way of calling, the same code for both sides: only `f` differs.

def call_2(f, a, b, n):
    for _ in xrange(n):
        f(a, b)


def call_3(f, a, b, c, n):
    for _ in xrange(n):
        f(a, b, c)


def reader_by_keyword(f, a, b, n):
    for _ in xrange(n):
        f(log_file=a, scale=b)


def report_by_keyword(f, a, b, c, n):
    for _ in xrange(n):
        f(train_log=a, test_log=b, scale=c)


def binding_failure(f, a, n):
    for _ in xrange(n):
        try:
            f(a)
        except TypeError:
            pass


def reader_failure(f, a, b, n):
    for _ in xrange(n):
        try:
            f(a, b)
        except ValueError:
            pass


def report_failure(f, a, b, c, n):
    for _ in xrange(n):
        try:
            f(a, b, c)
        except ValueError:
            pass


def load_sides(fake):
    """{'native': the module, 'reference': bench/reference.py}, both on the fakes if `fake`."""
    for path in (HERE, BUILD):
        if path not in sys.path:
            sys.path.insert(0, path)
    if fake:
        import fakes
        fakes.install()
    import log.trendchart as native
    import reference
    if fake:
        fakes.bind(native)
        fakes.bind(reference)
    return {'native': native, 'reference': reference}


def fake_cases():
    """(name, function, loop, arguments) of the module's own work, on the fakes."""
    import fakes
    train, test, missing = fakes.TRAIN_LOG, fakes.TEST_LOG, fakes.MISSING_LOG
    return [
        ('get_train_data, by position', 'get_train_data', call_2, (train, 10)),
        ('get_train_data, by keyword', 'get_train_data', reader_by_keyword, (train, 10)),
        ('get_test_data, by position', 'get_test_data', call_2, (test, 10)),
        ('get_test_data, by keyword', 'get_test_data', reader_by_keyword, (test, 10)),
        ('show_logs with test log, by position', 'show_logs', call_3, (train, test, 10)),
        ('show_logs with test log, by keyword', 'show_logs', report_by_keyword, (train, test, 10)),
        ('show_logs without test log, by position', 'show_logs', call_3, (train, missing, 10)),
        ('show_logs without test log, by keyword', 'show_logs', report_by_keyword,
         (train, missing, 10)),
    ]


def failure_cases():
    """(name, function, loop, arguments, exception, the module's entries) of the failures. Their
    keys are disjoint, so each one's first report is the first under its keys."""
    import fakes
    train, test = fakes.TRAIN_LOG, fakes.TEST_LOG
    return [
        ('binding: get_train_data(log)', 'get_train_data', binding_failure, (train,),
         TypeError, [(5, 'log.trendchart.get_train_data')]),
        ('reader: get_test_data(log, 0)', 'get_test_data', reader_failure, (test, 0),
         ValueError, [(16, 'log.trendchart.get_test_data')]),
        ('report: show_logs(train, test, 0)', 'show_logs', report_failure, (train, test, 0),
         ValueError, [(22, 'log.trendchart.show_logs'), (7, 'log.trendchart.get_train_data')]),
    ]


def warm_failure(sides):
    """A failure under a key that no case uses (14), so that a case's first report pays for its
    own key and not for the first exception of the process."""
    import fakes
    for module in sides.values():
        binding_failure(module.get_test_data, fakes.TEST_LOG, 1)


def check_fake_results(sides):
    for name, function, loop, arguments in fake_cases():
        results = []
        for side in SIDES:
            f = getattr(sides[side], function)
            if loop is call_2 or loop is call_3:
                results.append(f(*arguments))
            elif loop is reader_by_keyword:
                results.append(f(log_file=arguments[0], scale=arguments[1]))
            else:
                results.append(f(train_log=arguments[0], test_log=arguments[1],
                                 scale=arguments[2]))
        if results[0] != results[1]:
            sys.exit('bench: %s: the sides disagree: %r' % (name, results))


def check_failures(sides):
    import traceback
    for name, function, loop, arguments, exception, entries in failure_cases():
        for side in SIDES:
            try:
                getattr(sides[side], function)(*arguments)
            except exception:
                tb = sys.exc_info()[2]
            else:
                sys.exit('bench: %s: %s raised nothing' % (name, side))
            if side == 'native':
                found = [(line, fn) for file_name, line, fn, _ in traceback.extract_tb(tb)
                         if file_name == 'log\\trendchart']
                if found != entries:
                    sys.exit('bench: %s: entries %r, not %r' % (name, found, entries))


# --- workers: each runs in a process of its own -------------------------------------------------

def count_worker(n):
    """Under callgrind: one dump per case and side, labelled count/SIDE/CASE/KIND."""
    sys.path.insert(0, OUT)
    import callgrind_marks as marks
    sides = load_sides(fake=True)
    check_fake_results(sides)
    f = sides['native'].get_train_data
    marks.zero()
    call_2(f, None, None, 0)
    marks.dump('count/overhead/0/none')
    for index, (name, function, loop, arguments) in enumerate(fake_cases()):
        for side in SIDES:
            f = getattr(sides[side], function)
            loop(f, *(arguments + (200,)))
            label = 'count/%s/%d/repeated' % (side, index)  # made before counting starts
            marks.zero()
            loop(f, *(arguments + (n,)))
            marks.dump(label)
    warm_failure(sides)
    for index, case in enumerate(failure_cases()):
        name, function, loop, arguments = case[:4]
        for side in SIDES:
            f = getattr(sides[side], function)
            first, repeated = ('count/%s/f%d/%s' % (side, index, kind)
                               for kind in ('first', 'repeated'))
            marks.zero()
            loop(f, *(arguments + (1,)))
            marks.dump(first)
            marks.zero()
            loop(f, *(arguments + (n,)))
            marks.dump(repeated)
    check_failures(sides)


def best_per_call(loops, repeats, target=0.02):
    """{side: best seconds per call}, the sides' repetitions interleaved."""
    sizes = {}
    for side, (loop, f, arguments) in loops.items():
        loop(f, *(arguments + (100,)))
        start = timer()
        loop(f, *(arguments + (100,)))
        sizes[side] = max(100, int(target * 100 / max(timer() - start, 1e-9)))
    best = dict((side, float('inf')) for side in loops)
    for _ in xrange(repeats):
        for side in SIDES:
            loop, f, arguments = loops[side]
            n = sizes[side]
            start = timer()
            loop(f, *(arguments + (n,)))
            best[side] = min(best[side], (timer() - start) / n)
    return best


def time_worker(repeats):
    sides = load_sides(fake=True)
    check_fake_results(sides)
    gc.disable()  # no collection in the middle of a timed loop (nothing here makes cycles)
    result = {'cases': [], 'failures': []}
    for name, function, loop, arguments in fake_cases():
        loops = dict((side, (loop, getattr(sides[side], function), arguments)) for side in SIDES)
        result['cases'].append(best_per_call(loops, repeats))
    warm_failure(sides)
    for case in failure_cases():
        name, function, loop, arguments = case[:4]
        loops = dict((side, (loop, getattr(sides[side], function), arguments)) for side in SIDES)
        result['failures'].append(best_per_call(loops, repeats))
    check_failures(sides)
    print(json.dumps(result))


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
    sys.path.insert(0, OUT)
    import callgrind_marks as marks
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


def e2e_counts():
    """{(records, function): {side: [Ir of each turn]}} of the dumps of e2e_count_worker."""
    counts = {}
    for label, path in dump_files('e2e').items():
        _, side, function, records, _ = label.split('/')
        with open(path) as f:
            total = next(int(line.split()[1]) for line in f if line.startswith('summary:'))
        counts.setdefault((int(records), function), {}).setdefault(side, []).append(total)
    return counts


def peak_worker(side, function, records):
    """The rise of the peak resident size in one side's first call, over the peak after the
    imports and an untimed call on small logs: a process of its own for each side."""
    functions, arguments, plt = e2e_setup(function, [side])
    base = peak_kb()
    functions[side](*arguments(records))
    print(json.dumps({'peak_kb': peak_kb() - base, 'base_kb': base}))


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
    if not os.path.isdir(LOGS):
        os.makedirs(LOGS)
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


# --- the driver ---------------------------------------------------------------------------------

def python_env():
    env = dict(os.environ)
    env['PYTHONPATH'] = os.pathsep.join([BUILD] + [p for p in [env.get('PYTHONPATH')] if p])
    env['MPLBACKEND'] = 'Agg'
    env['PYTHONHASHSEED'] = '0'
    return env


def worker(*arguments, **options):
    command = options.get('prefix', []) + [sys.executable, os.path.abspath(__file__),
                                           '--worker'] + [str(a) for a in arguments]
    output = subprocess.check_output(command, env=python_env(), cwd=ROOT,
                                     universal_newlines=True)
    return output


def have(program):
    return any(os.access(os.path.join(d, program), os.X_OK)
               for d in os.environ.get('PATH', '').split(os.pathsep))


def dump_files(prefix='count'):
    """{label: path} of the callgrind dumps."""
    files = {}
    for path in glob.glob(os.path.join(CALLGRIND_DIR, prefix + '.out.*')):
        with open(path) as f:
            for line in f:
                match = re.match(r'desc: Trigger: Client Request: (\S+)', line)
                if match:
                    files[match.group(1)] = path
                    break
    return files


ANNOTATE_LINE = re.compile(r'^\s*([\d,]+) \(\s*[\d.]+%\)\s+(.*)$')


def short_name(text):
    """'file:function [object]' -> ('function', 'object'), C++ names without their namespace
    and parameter list, recursion levels merged."""
    match = re.match(r'^(\?\?\?|[^:\s]*):(.*?)(?: \[([^\]]*)\])?$', text)
    function, obj = (match.group(2), match.group(3) or '') if match else (text, '')
    function = re.sub(r"'\d+$", '', function)
    if 'trendchart::' in function:
        function = re.sub(r'\(anonymous namespace\)::', '', function)
        function = re.sub(r'\(.*$', '', function)
    return function, os.path.basename(obj)


def profile(path, inclusive):
    """{(function, object): Ir} of one dump, without the frames that enclose the whole loop
    (callgrind charges them with what ran below them while counting was on)."""
    output = subprocess.check_output(
        ['callgrind_annotate', '--inclusive=%s' % ('yes' if inclusive else 'no'),
         '--threshold=100', path], universal_newlines=True)
    total = None
    costs = {}
    for line in output.splitlines():
        match = ANNOTATE_LINE.match(line)
        if not match:
            continue
        cost = int(match.group(1).replace(',', ''))
        if match.group(2) == 'PROGRAM TOTALS':
            total = cost
            continue
        if total and cost >= 0.99 * total:
            continue
        key = short_name(match.group(2))
        costs[key] = costs.get(key, 0) + cost
    return total or 0, costs


def count_totals(n):
    """{label: (Ir per call, exclusive profile per call, inclusive profile per call)}."""
    files = dump_files()
    overhead_total, overhead_self = profile(files['count/overhead/0/none'], False)
    _, overhead_incl = profile(files['count/overhead/0/none'], True)
    result = {}
    for label, path in files.items():
        kind = label.rsplit('/', 1)[1]
        if kind == 'none':
            continue
        calls = 1 if kind == 'first' else n
        total, own = profile(path, False)
        _, incl = profile(path, True)
        per_call = lambda costs, base: dict(
            (k, (v - base.get(k, 0)) / calls) for k, v in costs.items())
        result[label] = ((total - overhead_total) / calls, per_call(own, overhead_self),
                         per_call(incl, overhead_incl))
    return result


def machine():
    def first(path, key):
        try:
            with open(path) as f:
                for line in f:
                    if line.startswith(key):
                        return line.split(':', 1)[1].strip()
        except IOError:
            pass
        return '?'
    os_name = '?'
    try:
        with open('/etc/os-release') as f:
            for line in f:
                if line.startswith('PRETTY_NAME='):
                    os_name = line.split('=', 1)[1].strip().strip('"')
    except IOError:
        pass
    compiler = subprocess.check_output(['g++', '--version'],
                                       universal_newlines=True).splitlines()[0]
    valgrind = subprocess.check_output(['valgrind', '--version'],
                                       universal_newlines=True).strip() \
        if have('valgrind') else 'none'
    memory_kb = int(first('/proc/meminfo', 'MemTotal').split()[0])
    return [
        ('CPU', '%s, %s logical CPUs' % (first('/proc/cpuinfo', 'model name'),
                                         subprocess.check_output(
                                             ['nproc'], universal_newlines=True).strip())),
        ('memory', '%.1f GiB' % (memory_kb / 2.0 ** 20)),
        ('OS', '%s, Linux %s' % (os_name, platform.release())),
        ('compiler', compiler),
        ('Python', '%s (%s)' % (platform.python_version(), sys.executable)),
        ('libraries', libraries()),
        ('valgrind', valgrind),
    ]


def libraries():
    output = subprocess.check_output(
        [sys.executable, '-c', 'import numpy, pandas, matplotlib; '
         'print("numpy %s, pandas %s, matplotlib %s" % (numpy.__version__, pandas.__version__, '
         'matplotlib.__version__))'], env=python_env(), universal_newlines=True)
    return output.strip()


def table(header, rows):
    lines = ['| ' + ' | '.join(header) + ' |',
             '|' + '|'.join('---' if i == 0 else '---:' for i in range(len(header))) + '|']
    lines += ['| ' + ' | '.join(row) + ' |' for row in rows]
    return '\n'.join(lines)


def ratio(a, b):
    return '%.2f' % (a / b) if a and b else 'n/a'


def fine_ratio(a, b):
    return '%.4f' % (a / b) if a and b else 'n/a'


def instructions(value):
    return '{:,.0f}'.format(value) if value is not None else 'n/a'


def microseconds(value):
    return '%.2f' % (value * 1e6) if value is not None else 'n/a'


def own_work_section(counts, times, cases):
    rows = []
    for index, (name, _, _, _) in enumerate(cases):
        label = lambda side: 'count/%s/%d/repeated' % (side, index)
        ir = dict((side, counts[label(side)][0] if counts else None) for side in SIDES)
        t = times['cases'][index]
        rows.append([name, instructions(ir['native']), instructions(ir['reference']),
                     ratio(ir['reference'], ir['native']), microseconds(t['native']),
                     microseconds(t['reference']), ratio(t['reference'], t['native'])])
    return table(['case (on the fakes)', 'native Ir/call', 'reference Ir/call',
                  'reference/native Ir', 'native µs/call', 'reference µs/call',
                  'reference/native time'], rows)


REPORT_FUNCTION = ('trendchart::add_traceback_entry', 'trendchart.so')


def failure_section(counts, times, cases):
    rows = []
    for index, case in enumerate(cases):
        label = lambda side, kind: 'count/%s/f%d/%s' % (side, index, kind)
        get = lambda side, kind: counts[label(side, kind)][0] if counts else None
        # The report itself: the module's traceback entries, description included.
        report = lambda kind: counts[label('native', kind)][2].get(REPORT_FUNCTION) \
            if counts else None
        t = times['failures'][index]
        rows.append([case[0], instructions(report('first')), instructions(report('repeated')),
                     ratio(report('first'), report('repeated')),
                     instructions(get('native', 'first')),
                     instructions(get('native', 'repeated')),
                     ratio(get('native', 'first'), get('native', 'repeated')),
                     instructions(get('reference', 'repeated')),
                     ratio(get('reference', 'repeated'), get('native', 'repeated')),
                     microseconds(t['native']), microseconds(t['reference']),
                     ratio(t['reference'], t['native'])])
    return table(['failure (on the fakes)', 'report first Ir', 'report repeated Ir/call',
                  'report first/repeated', 'call first Ir', 'call repeated Ir/call',
                  'call first/repeated', 'reference repeated Ir/call', 'reference/native Ir',
                  'native µs/call', 'reference µs/call', 'reference/native time'], rows)


def median(values):
    ordered = sorted(values)
    middle = len(ordered) // 2
    return ordered[middle] if len(ordered) % 2 else (ordered[middle - 1] + ordered[middle]) / 2


def e2e_section(e2e, sizes):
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


def growth_section(e2e, sizes, own_times):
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


def profiles_section(counts, cases, failures, top):
    """The per-function costs of every native case, and the first ones of the reference."""
    out = []

    def listing(title, label):
        total, own, incl = counts[label]
        out.append('#### %s\n' % title)
        out.append('%s instructions per call. Self cost of the most expensive functions:\n'
                   % instructions(total))
        ranked = sorted(own.items(), key=lambda kv: -kv[1])[:top]
        out.append(table(['function', 'object', 'Ir/call', '%'],
                         [[name.replace('|', '\\|'), obj, '%.1f' % cost,
                           '%.1f' % (100 * cost / total)] for (name, obj), cost in ranked]))
        mine = sorted(((k, v) for k, v in incl.items() if k[1] == 'trendchart.so'
                       and v >= 0.5), key=lambda kv: -kv[1])
        if mine:
            out.append('\nInclusive cost of the module\'s own functions: ' + ', '.join(
                '%s %.0f' % (name.replace('trendchart::', ''), cost)
                for (name, obj), cost in mine) + '.\n')
        out.append('')

    for index, (name, _, _, _) in enumerate(cases):
        listing('native: %s' % name, 'count/native/%d/repeated' % index)
    for index, case in enumerate(failures):
        listing('native: failure %s, first report' % case[0], 'count/native/f%d/first' % index)
        listing('native: failure %s, repeated' % case[0], 'count/native/f%d/repeated' % index)
    for index, (name, _, _, _) in enumerate(cases):
        listing('reference: %s' % name, 'count/reference/%d/repeated' % index)
    for index, case in enumerate(failures):
        listing('reference: failure %s, repeated' % case[0],
                'count/reference/f%d/repeated' % index)
    return '\n'.join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--quick', action='store_true', help='fewer calls and repeats')
    parser.add_argument('--no-e2e', action='store_true', help='skip the end-to-end part')
    parser.add_argument('--no-callgrind', action='store_true', help='skip the counts')
    parser.add_argument('--sizes', default=','.join(str(n) for n in SIZES))
    parser.add_argument('--counted-sizes', default=','.join(str(n) for n in COUNTED_SIZES),
                        help='the sizes also counted end to end under callgrind')
    options = parser.parse_args()
    sizes = [int(s) for s in options.sizes.split(',') if s]
    calls = 1000 if options.quick else 5000
    repeats = 3 if options.quick else 15

    if not os.path.isdir(OUT):
        os.makedirs(OUT)
    load_sides(fake=True)  # fails here, early, when the module is not built
    import fakes  # noqa: F401 (the cases name its objects)
    cases, failures = fake_cases(), failure_cases()

    counts = None
    if options.no_callgrind:
        print('bench: no instruction counts (--no-callgrind)', file=sys.stderr)
    elif not have('valgrind') or not have('callgrind_annotate'):
        print('bench: valgrind not found: no instruction counts', file=sys.stderr)
    else:
        print('bench: counting instructions under callgrind ...', file=sys.stderr)
        if not os.path.isdir(CALLGRIND_DIR):
            os.makedirs(CALLGRIND_DIR)
        for path in glob.glob(os.path.join(CALLGRIND_DIR, 'count.out*')):
            os.remove(path)
        worker('count', calls, prefix=[
            'valgrind', '--tool=callgrind', '--quiet', '--compress-strings=no',
            '--callgrind-out-file=' + os.path.join(CALLGRIND_DIR, 'count.out')])
        counts = count_totals(calls)

    print('bench: timing the calls ...', file=sys.stderr)
    times = json.loads(worker('time', repeats))

    e2e = {}
    if not options.no_e2e:
        print('bench: generating logs in %s ...' % os.path.relpath(LOGS, ROOT), file=sys.stderr)
        generate_logs(sizes)
        for records in sizes:
            print('bench: end to end, %d records ...' % records, file=sys.stderr)
            for function in FUNCTIONS:
                r = dict((side, {'times': [], 'peaks': []}) for side in SIDES)
                budget = 0.5 if options.quick else 1.5
                # Two processes, so that a slow process shows as noise.
                for _ in range(1 if options.quick else 2):
                    out = json.loads(worker('e2e', function, records, budget,
                                            3 if options.quick else 5))
                    for side in SIDES:
                        r[side]['times'].append(min(out[side]))
                        r[side].setdefault('all', []).extend(out[side])
                for side in SIDES:
                    out = json.loads(worker('peak', side, function, records))
                    r[side]['peaks'].append(out['peak_kb'])
                spread = max((max(r[s]['times']) - min(r[s]['times'])) / min(r[s]['times'])
                             for s in SIDES)
                r['noise'] = spread
                e2e[(records, function)] = r
        counted = [int(n) for n in options.counted_sizes.split(',') if n]
        counted = [n for n in sizes if n in (counted[:1] if options.quick else counted)
                   and counts is not None]
        if counted:
            print('bench: end to end under callgrind, %s records ...'
                  % ', '.join(str(n) for n in counted), file=sys.stderr)
            for path in glob.glob(os.path.join(CALLGRIND_DIR, 'e2e.out*')):
                os.remove(path)
            worker('e2e-count', *counted, prefix=[
                'valgrind', '--tool=callgrind', '--quiet', '--compress-strings=no',
                '--callgrind-out-file=' + os.path.join(CALLGRIND_DIR, 'e2e.out')])
            for key, sides in e2e_counts().items():
                e2e[key]['instructions'] = sides

    own_times = dict((function, times['cases'][index]['native'])
                     for index, (name, function, loop, _) in enumerate(cases)
                     if loop is call_2 or loop is call_3)
    sections = ['## Machine\n', table(['', ''], [[k, v] for k, v in machine()]), '',
                '## The module\'s own work\n',
                'Instructions per call counted under `valgrind --tool=callgrind` (%d calls a '
                'case, after 200 untimed ones); wall time the best of %d interleaved runs. '
                'The ratios are reference/native: above 1 the module is faster.\n'
                % (calls, repeats),
                own_work_section(counts, times, cases), '',
                '## Failure reports\n',
                '"first" is the first report under the case\'s keys (after one failure under '
                'another key); "repeated" the mean of %d more, with the cached entries. '
                '"report" counts the failure report itself (the module\'s traceback entries: '
                'switch, description, frame and entry, `add_traceback_entry` inclusive), "call" '
                'the whole failing call with the message and the exception.\n'
                % calls,
                failure_section(counts, times, failures), '']
    if e2e:
        fits, shares = growth_section(e2e, sizes, own_times)
        sections += ['## End to end (pandas, matplotlib Agg)\n',
                     'Best and median time of at least %d calls of each side in each of %d '
                     'processes, the two sides\' calls alternating in one process; peak = rise '
                     'of the peak resident size in the first call, in a process of each side\'s '
                     'own. The ratio is native/reference: at most 1.00 the module is not '
                     'slower. Ir: the instructions of one call of each side under callgrind, '
                     'after a full collection, the fewer of two turns taken A, B, B, A (%s); Ir spread: the largest difference between one side\'s two '
                     'turns, which is the libraries\' own state (caches, allocator, collector). '
                     'Noise: the largest spread of one side\'s best times between '
                     'the processes.\n'
                     % (3 if options.quick else 5, 1 if options.quick else 2,
                        'at %s records' % ', '.join('{:,}'.format(n) for n in counted)
                        if counted else 'not counted in this run'),
                     e2e_section(e2e, sizes), '',
                     'Growth of the native side: the factor by which its best time and its peak '
                     'grow from one size to the next (10 times the records: a factor of 10 or '
                     'less is linear or better):\n', fits, '',
                     'Share of the libraries: the module\'s own time per call (on the fakes, '
                     'above, fakes included) against the whole call; the readers\' share of '
                     'show_logs is pandas, the rest matplotlib:\n', shares, '']
    report = '\n'.join(sections)
    print(report)
    with open(os.path.join(OUT, 'results.md'), 'w') as f:
        f.write(report + '\n')
    if counts:
        with open(os.path.join(OUT, 'profiles.md'), 'w') as f:
            f.write(profiles_section(counts, cases, failures, top=18) + '\n')
        print('bench: per-function profiles in %s' % os.path.relpath(
            os.path.join(OUT, 'profiles.md'), ROOT), file=sys.stderr)
    with open(os.path.join(OUT, 'results.json'), 'w') as f:
        json.dump({'counts': dict((k, v[0]) for k, v in (counts or {}).items()),
                   'times': times,
                   'e2e': dict(('%d %s' % k, v) for k, v in e2e.items())}, f, indent=1)


if __name__ == '__main__':
    if len(sys.argv) > 2 and sys.argv[1] == '--worker':
        kind, arguments = sys.argv[2], sys.argv[3:]
        if kind == 'count':
            count_worker(int(arguments[0]))
        elif kind == 'time':
            time_worker(int(arguments[0]))
        elif kind == 'e2e':
            e2e_worker(arguments[0], int(arguments[1]), float(arguments[2]), int(arguments[3]))
        elif kind == 'e2e-count':
            e2e_count_worker([int(n) for n in arguments])
        elif kind == 'peak':
            peak_worker(arguments[0], arguments[1], int(arguments[2]))
        else:
            sys.exit('bench: no worker %r' % kind)
    else:
        main()
