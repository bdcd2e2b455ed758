# -*- coding: utf-8 -*-
"""The module's own work against bench/reference.py: the readers and the report on the fakes
(bench/fakes.py), called by position and by keyword, and the failure reports, the same binding
failure and the same reader failure repeated and the first report under each key; instructions
per call under callgrind, wall time, and their tables and profiles.

Its workers run in processes of their own: own_work.py --worker count|time N."""
from __future__ import division, print_function

import gc
import json
import sys

import harness
from harness import instructions, microseconds, ratio, table
from sides import SIDES, load_sides

try:
    xrange
except NameError:   # Python 3: range is lazy already
    xrange = range

SCRIPT = 'own_work.py'
REPORT_FUNCTION = ('trendchart::add_traceback_entry', 'trendchart.so')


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


# --- workers ----------------------------------------------------------------------------------

def count_worker(n):
    """Under callgrind: one dump per case and side, labelled count/SIDE/CASE/KIND."""
    marks = harness.markers()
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
    timer = harness.timer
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


# --- measuring, from the driver ---------------------------------------------------------------

def count_instructions(calls):
    """{label: (Ir per call, exclusive profile per call, inclusive profile per call)} of
    `calls` calls a case under callgrind."""
    harness.counted_worker('count', SCRIPT, 'count', calls)
    files = harness.dump_files('count')
    overhead_total, overhead_self = harness.profile(files['count/overhead/0/none'], False)
    _, overhead_incl = harness.profile(files['count/overhead/0/none'], True)
    result = {}
    for label, path in files.items():
        kind = label.rsplit('/', 1)[1]
        if kind == 'none':
            continue
        n = 1 if kind == 'first' else calls
        total, own = harness.profile(path, False)
        _, incl = harness.profile(path, True)
        per_call = lambda costs, base: dict(
            (k, (v - base.get(k, 0)) / n) for k, v in costs.items())
        result[label] = ((total - overhead_total) / n, per_call(own, overhead_self),
                         per_call(incl, overhead_incl))
    return result


def measure_times(repeats):
    """{'cases': [{side: seconds per call}], 'failures': [...]}, the best of `repeats`."""
    return json.loads(harness.worker(SCRIPT, 'time', repeats))


def own_times(times):
    """{function: the native seconds per call by position}."""
    return dict((function, times['cases'][index]['native'])
                for index, (name, function, loop, _) in enumerate(fake_cases())
                if loop is call_2 or loop is call_3)


# --- the tables -------------------------------------------------------------------------------

def own_work_table(counts, times):
    rows = []
    for index, (name, _, _, _) in enumerate(fake_cases()):
        label = lambda side: 'count/%s/%d/repeated' % (side, index)
        ir = dict((side, counts[label(side)][0] if counts else None) for side in SIDES)
        t = times['cases'][index]
        rows.append([name, instructions(ir['native']), instructions(ir['reference']),
                     ratio(ir['reference'], ir['native']), microseconds(t['native']),
                     microseconds(t['reference']), ratio(t['reference'], t['native'])])
    return table(['case (on the fakes)', 'native Ir/call', 'reference Ir/call',
                  'reference/native Ir', 'native µs/call', 'reference µs/call',
                  'reference/native time'], rows)


def failure_table(counts, times):
    rows = []
    for index, case in enumerate(failure_cases()):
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


def sections(counts, times, calls, repeats):
    """The report's sections of the module's own work and of the failure reports."""
    return ['## The module\'s own work\n',
            'Instructions per call counted under `valgrind --tool=callgrind` (%d calls a '
            'case, after 200 untimed ones); wall time the best of %d interleaved runs. '
            'The ratios are reference/native: above 1 the module is faster.\n'
            % (calls, repeats),
            own_work_table(counts, times), '',
            '## Failure reports\n',
            '"first" is the first report under the case\'s keys (after one failure under '
            'another key); "repeated" the mean of %d more, with the cached entries. '
            '"report" counts the failure report itself (the module\'s traceback entries: '
            'switch, description, frame and entry, `add_traceback_entry` inclusive), "call" '
            'the whole failing call with the message and the exception.\n'
            % calls,
            failure_table(counts, times), '']


def profiles(counts, top):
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

    cases, failures = fake_cases(), failure_cases()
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


if __name__ == '__main__':
    # The workers are called from the module's own code, with no dispatcher's frame between:
    # callgrind keeps the interpreter loop's recursion levels apart, and the profiles are read
    # with the measured loops at this depth.
    kind, arguments = harness.worker_request()
    if kind == 'count':
        count_worker(int(arguments[0]))
    elif kind == 'time':
        time_worker(int(arguments[0]))
    else:
        harness.no_worker(kind)
