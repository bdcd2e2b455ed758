# Runs and their series: which logs make a run and what it is called, every series a raw
# log prints drawn in the panel of its kind, several runs on one chart (one colour a run, one
# line style a series), the x axis of --x, where a run stands (the title band, --summary),
# and a run that fails while the others are drawn.
import collections
import datetime
import json
import os
import re
import shutil

import numpy as np
import numpy.testing as npt
import pytest

from conftest import EXAMPLES, fixture_path
from drawn_runs import drawn_runs, lines_by_label, panel, view_of
from isolated import python_m_log
from log.cli.render import chart, titles
from log.cli.model import clock
from log.cli import runs
from log.cli.render import scales
from log.cli.model import series
from shared import TRAIN_CAPTION
from test_cli import TRAIN_HOLDS

pytestmark = pytest.mark.usefixtures('no_figures')
REAL_RAW_LOGS = ['classifier-b.raw.log', 'detector-d.raw.log']

# A small raw log whose every figure is counted by hand below: two test nets, a printed nan,
# an iteration without lr, max_iter 300; stamps with the year.
SMALL_LOG = '''\
I20230415 10:00:00.000000  1 solver.cpp:32] Initializing solver from parameters:
max_iter: 300
display: 100
I20230415 10:00:00.000000  1 solver.cpp:250] Solving Net
I20230415 10:00:00.000000  1 solver.cpp:294] Iteration 0, Testing net (#0)
I20230415 10:00:00.000000  1 solver.cpp:343]     Test net output #0: accuracy = 0.1
I20230415 10:00:00.000000  1 solver.cpp:343]     Test net output #1: loss = 2.5 (* 1 = 2.5 loss)
I20230415 10:00:00.000000  1 solver.cpp:214] Iteration 0, loss = 2.4
I20230415 10:00:00.000000  1 solver.cpp:229]     Train net output #0: loss = 2.4 (* 1 = 2.4 loss)
I20230415 10:00:00.000000  1 solver.cpp:486] Iteration 0, lr = 0.01
I20230415 10:30:00.000000  1 solver.cpp:214] Iteration 100, loss = nan
I20230415 10:30:00.000000  1 solver.cpp:229]     Train net output #0: loss = nan (* 1 = nan loss)
I20230415 10:30:00.000000  1 solver.cpp:486] Iteration 100, lr = 0.005
I20230415 10:31:40.000000  1 solver.cpp:294] Iteration 200, Testing net (#0)
I20230415 10:31:40.000000  1 solver.cpp:343]     Test net output #0: accuracy = 0.7
I20230415 10:31:40.000000  1 solver.cpp:343]     Test net output #1: loss = 0.9 (* 1 = 0.9 loss)
I20230415 10:31:40.000000  1 solver.cpp:294] Iteration 200, Testing net (#1)
I20230415 10:31:40.000000  1 solver.cpp:343]     Test net output #0: accuracy = 0.65
I20230415 10:31:40.000000  1 solver.cpp:214] Iteration 200, loss = 1.1
I20230415 10:31:40.000000  1 solver.cpp:229]     Train net output #0: loss = 1.2 (* 1 = 1.2 loss)
'''
# Counted by hand: records (the printed nan one of them), first and last iteration, last
# value, best finite value (the least loss, the greatest accuracy) and its iteration; then 31:40 from the first record to the last,
# 100 iterations in the last 100 s (the window reaches back to iteration 100), so 100 s
# left up to iteration 300.
SMALL_SUMMARY = '''\
run    table   name      records  first  last  last value  best  at
small  test    accuracy  2        0      200   0.7         0.7   200
small  test    loss      2        0      200   0.9         0.9   200
small  solver  loss      3        0      200   1.1         1.1   200
small  solver  lr        2        0      100   0.005       -     -
small  train   loss      3        0      200   1.2         1.2   200
small  test#1  accuracy  1        200    200   0.65        0.65  200
small: iteration 200 of 300, elapsed 0:31:40, 1 it/s, ETA 0:01:40, last record 2023-04-15 10:31:40
'''


def written(tmpdir, name, text):
    tmpdir.join(name).write(text)
    return str(tmpdir.join(name))


def printed_counts(path):
    """(table, name): how many lines of the raw log print it, counted with plain regexes."""
    with open(path) as f:
        text = f.read()
    assert 'Testing net (#1)' not in text  # one test net: its outputs are 'test'
    counts = collections.Counter()
    for table, pattern in (('solver', r'Iteration \d+, (loss|lr) = '),
                           ('train', r'Train net output #\d+: (\S+) = '),
                           ('test', r'Test net output #\d+: (\S+) = ')):
        counts.update((table, name) for name in re.findall(pattern, text))
    return counts


def label_of(table, name):
    return ('train_' if table == 'train' else table + ' ') + name


# --- every series, in the panel of its kind -------------------------------------------------

@pytest.mark.parametrize('raw', REAL_RAW_LOGS)
def test_every_series_a_real_log_prints_is_drawn_with_every_record(raw):
    counts = printed_counts(fixture_path('real', raw))
    fig = drawn_runs([view_of(fixture_path('real', raw))])  # no --name
    # A series drawn once for its twin (the solver's loss of one loss) is named by both.
    lines = dict((name, line) for label, line in lines_by_label(fig).items()
                 for name in label.split(' = '))
    assert sorted(lines) == sorted(label_of(*key) for key in counts)
    for label, (ax, line) in lines_by_label(fig).items():
        count = max(counts[key] for key in counts if label_of(*key) in label.split(' = '))
        assert np.count_nonzero(~np.isnan(line.get_xdata())) == count, label
        kind = 'lr' if label.endswith(' lr') else 'loss' if 'loss' in label else 'accuracy'
        assert ax.get_ylabel() == kind, label
    if raw.startswith('classifier'):
        assert counts[('train', 'loss')] == 100  # the classifier's training loss
    else:
        assert counts[('train', 'my_loss_bbox')] == 19


@pytest.mark.parametrize('raw', REAL_RAW_LOGS)
def test_the_summary_lists_the_same_series_with_the_same_counts(tmpdir, raw):
    shutil.copy(fixture_path('real', raw), str(tmpdir.join(raw)))
    code, out, err = python_m_log(tmpdir, [raw, '--summary'])
    assert (code, err) == (0, '')
    lines = out.splitlines()
    assert lines[0].split() == ['run', 'table', 'name', 'records', 'first', 'last', 'last',
                                'value', 'best', 'at']
    listed = dict(((cells[1], cells[2]), int(cells[3]))
                  for cells in (line.split() for line in lines[1:-1]))
    assert listed == printed_counts(fixture_path('real', raw))
    assert lines[-1].startswith(raw[:-len('.log')] + ': iteration ')
    assert os.listdir(str(tmpdir)) == [raw]  # nothing drawn, nothing written


def test_the_summary_of_a_small_log_against_values_counted_by_hand(tmpdir):
    written(tmpdir, 'small.log', SMALL_LOG)
    assert python_m_log(tmpdir, ['small.log', '--summary']) == (0, SMALL_SUMMARY, '')


@pytest.mark.parametrize('name, order, warned', [
    # (--sort NAME, the runs in the order printed, whether no run had a best value of it)
    ('test accuracy', ['b', 'c', 'a', 'plain'], False),  # the greatest score first
    ('test loss', ['c', 'a', 'b', 'plain'], False),  # the least loss first; a tie keeps order
    ('accuracy', ['b', 'c', 'a', 'plain'], False),  # a name: the test table's series
    ('train_loss', ['a', 'b', 'c', 'plain'], False),
    ('solver lr', ['a', 'b', 'c', 'plain'], True),  # set, not measured: no best value
    ('nosuch', ['a', 'b', 'c', 'plain'], True),
])
def test_summary_sort_puts_the_runs_in_the_order_of_a_series_best_value(tmpdir, name, order,
                                                                        warned):
    # SMALL_LOG's best test accuracy is 0.7 and its best test loss 0.9.
    for run, (accuracy, loss) in (('a', ('0.7', '0.9')), ('b', ('0.95', '0.9')),
                                  ('c', ('0.8', '0.2'))):
        written(tmpdir, run + '.log', SMALL_LOG.replace('accuracy = 0.7', 'accuracy = ' +
                                                        accuracy).replace(
            'loss = 0.9 (* 1 = 0.9', 'loss = %s (* 1 = %s' % (loss, loss)))
    written(tmpdir, 'plain.csv', TRAIN_CAPTION + '\n0,0,0.1,1,1,1,1\n')  # no test series
    code, out, err = python_m_log(tmpdir, ['a.log', 'b.log', 'c.log', 'plain.csv+',
                                           '--summary', '--json', '--sort', name])
    assert code == 0
    assert err == ('trendchart: warning: --sort %s: no run has a best value of it\n' % name
                   if warned else '')
    rows = [json.loads(line) for line in out.splitlines()]
    assert [r['run'] for r in rows if r['type'] == 'run'] == order
    # The series lines come in the same order of runs.
    runs_of_series = [r['run'] for r in rows if r['type'] == 'series']
    assert sorted(set(runs_of_series), key=runs_of_series.index) == order


def test_a_run_s_hyperparameters_are_its_facts_in_one_order(tmpdir):
    shutil.copy(fixture_path('real', 'classifier-b.raw.log'), str(tmpdir.join('b.log')))
    shutil.copy(fixture_path('real', 'detector-d.raw.log'), str(tmpdir.join('d.log')))
    code, out, err = python_m_log(tmpdir, ['b.log', 'd.log', '--summary', '--json'])
    assert (code, err) == (0, '')
    runs = [json.loads(line, object_pairs_hook=collections.OrderedDict)
            for line in out.splitlines() if '"type": "run"' in line]
    # As printed, in the order of HYPERPARAMETERS: the solver's, then the training net's
    # name and its data layer's batch size (the test net's 100 is not it).
    assert [list(run['parameters'].items()) for run in runs] == [
        [('base_lr', '0.01'), ('lr_policy', 'inv'), ('gamma', '0.0001'), ('power', '0.75'),
         ('momentum', '0.9'), ('weight_decay', '0.0005'), ('max_iter', '10000'),
         ('net_name', 'LeNet'), ('batch_size', '64')],
        [('base_lr', '0.001'), ('lr_policy', 'step'), ('gamma', '0.1'), ('stepsize', '50000'),
         ('momentum', '0.9'), ('weight_decay', '0.0005'), ('iter_size', '2'),
         ('net_name', 'VGG_ILSVRC_16_layers')]]
    view = view_of(str(tmpdir.join('b.log')))
    assert list(view.facts.parameters.items()) == list(runs[0]['parameters'].items())


def test_the_summary_says_how_many_lines_were_too_long_to_be_records(tmpdir):
    long_line = 'x' * (2 << 20) + '\n'
    cut = SMALL_LOG.index('\n', len(SMALL_LOG) // 2) + 1
    written(tmpdir, 'small.log', SMALL_LOG[:cut] + long_line * 2 + SMALL_LOG[cut:])
    assert python_m_log(tmpdir, ['small.log', '--summary']) == (
        0, SMALL_SUMMARY[:-1] + '; 2 lines skipped (over 1 MiB)\n', '')
    written(tmpdir, 'table.csv', TRAIN_CAPTION + '\n0,0,0.1,1,1,1,1\n' + long_line +
            '10,1,0.1,0.5,0.5,0.5,0.5\n')
    code, out, err = python_m_log(tmpdir, ['table.csv+', '--summary'])
    assert (code, err) == (0, '')
    assert out.splitlines()[-1] == 'table: iteration 10, elapsed 0:00:01, 10 it/s; ' \
                                   '1 line skipped (over 1 MiB)'


def test_a_second_test_net_and_the_rate_are_drawn_apart(tmpdir):
    fig = drawn_runs([view_of(written(tmpdir, 'small.log', SMALL_LOG))])
    lines = lines_by_label(fig)
    scores = panel(fig, 'accuracy')  # of both test nets
    assert lines['test accuracy'][0] is scores and lines['test#1 accuracy'][0] is scores
    npt.assert_array_equal(lines['test#1 accuracy'][1].get_xydata(), [[200, 0.65]])
    # The solver's lr: printed twice, nothing drawn where it was not printed.
    npt.assert_array_equal(lines['solver lr'][1].get_xydata(), [[0, 0.01], [100, 0.005]])
    # A printed nan is a gap, marked as one.
    npt.assert_array_equal(lines['solver loss'][1].get_ydata(), [2.4, np.nan, 1.1])
    assert any(line.get_marker() == '|' and list(line.get_xdata()) == [100]
               for line in panel(fig, 'loss').get_lines())


def test_smoothing_leaves_the_learning_rate_as_set(tmpdir):
    fig = drawn_runs([view_of(written(tmpdir, 'small.log', SMALL_LOG))], chart.Options(smooth=0.5))
    rate = panel(fig, 'lr')
    assert [line.get_ydata().tolist() for line in rate.get_lines()] == [[0.01, 0.005]]
    loss = lines_by_label(fig)['train_loss'][1]
    npt.assert_allclose(loss.get_ydata(), [2.4, np.nan, (0.5 * 2.4 * 0.5 + 0.5 * 1.2) / 0.75])


def test_a_series_that_only_ever_printed_nan_is_drawn_as_its_gaps(tmpdir):
    always_nan = SMALL_LOG.replace(
        'Train net output #0: loss = 2.4 (* 1 = 2.4 loss)\n',
        'Train net output #0: loss = 2.4 (* 1 = 2.4 loss)\n'
        'I20230415 10:00:00.000000  1 solver.cpp:229]     Train net output #1: rpn = nan\n')
    always_nan = always_nan.replace(
        'Train net output #0: loss = 1.2 (* 1 = 1.2 loss)\n',
        'Train net output #0: loss = 1.2 (* 1 = 1.2 loss)\n'
        'I20230415 10:31:40.000000  1 solver.cpp:229]     Train net output #1: rpn = nan\n')
    fig = drawn_runs([view_of(written(tmpdir, 'nan.log', always_nan))])
    ax, line = lines_by_label(fig)['train_rpn']
    assert ax is panel(fig, 'score') and np.isnan(line.get_ydata()).all()
    marks = [l for l in ax.get_lines() if l.get_marker() == '|' and l.get_color() == line.get_color()]
    assert [m.get_xdata().tolist() for m in marks] == [[0, 200]]


@pytest.mark.parametrize('kinds, loss_panel, score_panel', [
    ({}, ['solver loss', 'test loss', 'train_loss'], ['test accuracy', 'test#1 accuracy']),
    ({'accuracy': 'loss'}, ['solver loss', 'test accuracy', 'test loss', 'test#1 accuracy',
                            'train_loss'], []),
    ({'loss': 'score'}, [], ['solver loss', 'test accuracy', 'test loss', 'test#1 accuracy',
                             'train_loss']),
], ids=['by name', 'accuracy as a loss', 'loss as a score'])
def test_kind_overrides_the_rule_by_printed_name(tmpdir, kinds, loss_panel, score_panel):
    fig = drawn_runs([view_of(written(tmpdir, 'small.log', SMALL_LOG), kinds=kinds)])
    found = collections.defaultdict(list)
    for label, (ax, _) in lines_by_label(fig).items():
        found[ax.get_ylabel()].append(label)
    assert sorted(found['loss']) == loss_panel
    assert sorted(found['score'] + found['accuracy']) == score_panel
    assert found['lr'] == ['solver lr']


# --- the x axis ------------------------------------------------------------------------------

def test_hours_and_wall_time_come_from_the_stamps(tmpdir):
    from matplotlib import dates
    view = view_of(written(tmpdir, 'small.log', SMALL_LOG))
    stamps = [datetime.datetime(2023, 4, 15, 10, 0), datetime.datetime(2023, 4, 15, 10, 30),
              datetime.datetime(2023, 4, 15, 10, 31, 40)]
    hours = drawn_runs([view], chart.Options(x='hours'))
    npt.assert_allclose(lines_by_label(hours)['solver loss'][1].get_xdata(),
                        [0, 0.5, 1900 / 3600.0])
    assert hours.axes[-1].get_xlabel() == 'hours since the first record'
    wall = drawn_runs([view], chart.Options(x='wall'))
    drawn = dates.num2date(lines_by_label(wall)['train_loss'][1].get_xdata())
    assert [d.replace(tzinfo=None) for d in drawn] == stamps
    # The axis says dates: its tick labels are the run's day and times.
    wall.canvas.draw()
    ticks = [t.get_text() for t in wall.axes[-1].get_xticklabels() if t.get_text()]
    assert ticks and all(re.search(r'\d\d:\d\d', t) for t in ticks), ticks


def test_the_year_of_stamps_without_one_is_given_by_year(tmpdir):
    shutil.copy(fixture_path('real', 'classifier-b.raw.log'), str(tmpdir.join('b.log')))
    code, out, err = python_m_log(tmpdir, ['b.log', '--summary', '--year', '2015'])
    assert (code, err) == (0, '')
    assert out.splitlines()[-1].endswith(', last record 2015-08-27 10:27:42')


def stamped(month_days):
    """A raw log without years whose records fall on these (month, day, hour)s, a record a
    day."""
    lines = ['I%02d%02d %02d:00:00.000000  1 solver.cpp:32] Initializing solver from '
             'parameters:' % month_days[0]]
    for n, (month, day, hour) in enumerate(month_days):
        lines += ['I%02d%02d %02d:00:00.000000  1 solver.cpp:214] Iteration %d, loss = 1'
                  % (month, day, hour, 10 * n),
                  'I%02d%02d %02d:00:00.000000  1 solver.cpp:229]     Train net output #0: '
                  'loss = 1' % (month, day, hour)]
    return '\n'.join(lines) + '\n'


@pytest.mark.parametrize('records, changed, first', [
    # (records' month, day, hour; the file's local time of change; the first record's date)
    ([(12, 30, 9), (1, 2, 9)], (2027, 1, 3, 12), (2026, 12, 30)),  # copied after New Year
    ([(8, 27, 10), (8, 28, 10)], (2027, 1, 3, 12), (2026, 8, 27)),  # copied months later
    ([(1, 2, 9), (1, 3, 11)], (2027, 1, 3, 12), (2027, 1, 2)),  # written up to its time
    # Hours after the file's time: a clock of another time zone, not a year before.
    ([(1, 2, 9), (1, 3, 20)], (2027, 1, 3, 12), (2027, 1, 2)),
    ([(3, 1, 9), (3, 2, 9)], (2028, 2, 28, 12), (2027, 3, 1)),  # across a 29 February
])
def test_the_default_year_puts_no_record_after_the_file_s_time(tmpdir, records, changed,
                                                              first):
    import time
    from log.cli.sources import opening
    path = written(tmpdir, 'copied.log', stamped(records))
    at = time.mktime(datetime.datetime(*changed).timetuple())
    os.utime(path, (at, at))
    source = opening.open_run(path)
    source.read(final=True)
    start = datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=source.facts().start)
    assert start.timetuple()[:3] == first
    last = source.readings()[0].seconds[-1]
    assert start + datetime.timedelta(seconds=last) == datetime.datetime(
        first[0] + (records[-1][:2] < records[0][:2]), *records[-1])


def test_a_table_has_hours_but_no_wall_time():
    view = view_of(os.path.join(EXAMPLES, 'train.log'), os.path.join(EXAMPLES, 'test.log'))
    fig = drawn_runs([view], chart.Options(x='hours'))
    x = lines_by_label(fig)['test loss'][1].get_xdata()
    assert x[0] == pytest.approx(24.0 / 3600, rel=0.05) and x[-1] < 1
    with pytest.raises(ValueError):  # nothing to draw on a wall-clock axis
        drawn_runs([view], chart.Options(x='wall'))


def test_a_table_run_on_a_wall_clock_axis_fails_alone(tmpdir):
    written(tmpdir, 'small.log', SMALL_LOG)
    shutil.copy(os.path.join(EXAMPLES, 'train.log'), str(tmpdir.join('train.log')))
    code, out, err = python_m_log(tmpdir, ['small.log', 'train.log+', '--x', 'wall',
                                           '--no-show', '--output', 'out.png'])
    assert (code, out.splitlines()[-1]) == (1, 'out.png')
    assert err == ('trendchart: train.log: its records have no date and time: --x wall is '
                   'for logs that print them\n')


# --- where a run stands ------------------------------------------------------------------

def progress(iters, seconds, start=None, max_iter=None):
    s = series.Series('train', 'loss', series.LOSS, iters, seconds, [1.0] * len(iters))
    return clock.Progress([s], start, max_iter).words()


@pytest.mark.parametrize('iters, seconds, start, max_iter, words', [
    # The rate of the last five minutes, not of the whole run.
    ([0, 10, 20, 30, 130, 230], [0, 100, 200, 300, 400, 500], 1.5e9, 300,
     'iteration 230 of 300, elapsed 0:08:20, 0.7 it/s, ETA 0:01:40, '
     'last record 2017-07-14 02:48:20'),
    # Only the stage where the count last started again.
    ([0, 100, 200, 0, 50], [0, 10, 20, 30, 40], None, None,
     'iteration 50, elapsed 0:00:40, 5 it/s'),
    # The last two records when they are further apart than the window.
    ([0, 10], [0, 1000], None, 20, 'iteration 10 of 20, elapsed 0:16:40, 0.01 it/s, ETA 0:16:40'),
    ([0], [0], None, 100, 'iteration 0 of 100, elapsed 0:00:00'),
    ([5000], [float('nan')], None, None, 'iteration 5000'),  # a table's time that is no number
    ([], [], None, 100, 'no record yet'),
    ([0, 100], [0, 50], None, 100, 'iteration 100 of 100, elapsed 0:00:50, 2 it/s, ETA 0:00:00'),
], ids=['window', 'stage', 'two far apart', 'one record', 'no time', 'nothing', 'done'])
def test_progress_against_figures_worked_out_by_hand(iters, seconds, start, max_iter, words):
    assert progress(iters, seconds, start, max_iter) == words


def test_the_title_band_says_where_each_run_stands(tmpdir):
    small = view_of(written(tmpdir, 'small.log', SMALL_LOG), label='small')
    example = view_of(os.path.join(EXAMPLES, 'train.log'), label='example')
    fig = drawn_runs([small, example], chart.Options(title='small, example'))
    band = fig.texts[0].get_text().splitlines()
    assert band[0] == 'small, example'
    assert band[1] == SMALL_SUMMARY.splitlines()[-1]
    assert re.match(r'example: iteration 6000, elapsed 0:3\d:\d\d, 2\.\d+ it/s$', band[2])


# --- which logs make a run, and its name -------------------------------------------------

@pytest.mark.parametrize('logs, expected', [
    (['a.csv'], [('a.csv', '')]),
    (['a.csv', 'b.csv'], [('a.csv', 'b.csv')]),  # two tables: one run, as always
    (['a.csv', 'missing.csv'], [('a.csv', 'missing.csv')]),
    (['r.log', 's.log'], [('r.log', ''), ('s.log', '')]),
    (['a.csv', 'r.log'], [('a.csv', ''), ('r.log', '')]),
    (['a.csv+b.csv', 'b.csv+'], [('a.csv', 'b.csv'), ('b.csv', '')]),
    (['a.csv', 'b.csv', 'a.csv'], [('a.csv', ''), ('b.csv', ''), ('a.csv', '')]),
    (['x+y.csv', 'b.csv'], [('x+y.csv', 'b.csv')]),  # a file's own name is that file
    (['x+y.csv+b.csv', 'r.log'], [('x+y.csv', 'b.csv'), ('r.log', '')]),
], ids=['one table', 'two tables', 'a test log missing', 'two raw logs', 'table and raw',
        'pairs', 'three tables', 'a plus in a name', 'a plus in a pair'])
def test_the_positionals_name_the_runs(tmpdir, monkeypatch, logs, expected):
    monkeypatch.chdir(str(tmpdir))
    for name in ('a.csv', 'b.csv', 'x+y.csv'):
        written(tmpdir, name, TRAIN_CAPTION + '\n0,0,0.1,1,1,1,1\n')
    for name in ('r.log', 's.log'):
        written(tmpdir, name, SMALL_LOG)
    assert runs.specs_of(logs) == [runs.Spec(*pair) for pair in expected]


@pytest.mark.parametrize('paths, given, labels', [
    (['runs/a/train.log', 'runs/b/train.log'], [], ['a/train', 'b/train']),
    (['x/a/train.log', 'y/a/train.log', 'other.log'], [], ['x/a/train', 'y/a/train', 'other']),
    (['train.log', 'train.log'], [], ['train', 'train (2)']),  # the same log twice
    (['p/q.log', 'p/r.log'], ['first'], ['first', 'r']),
    (['p/q.log', 'p/r.log'], ['same', 'same'], ['same', 'same (2)']),
    (['p/q.log', 'p/train.log'], ['train'], ['train', 'train (2)']),
], ids=['same stem', 'deeper', 'same file', 'a label', 'labels alike', 'label like a stem'])
def test_each_run_gets_a_label_of_its_own(paths, given, labels):
    specs = [runs.Spec(path) for path in paths]
    assert runs.labels_of(specs, given, titles.display_name) == labels


# --- several runs ------------------------------------------------------------------------

def test_several_runs_keep_a_colour_each_and_a_line_style_per_series(tmpdir):
    classifier = view_of(fixture_path('real', 'classifier-b.raw.log'), label='classifier')
    small = view_of(written(tmpdir, 'small.log', SMALL_LOG), label='small')
    # Every value in range: the legend's marks are the gaps' alone.
    fig = drawn_runs([classifier, small], chart.Options(ylim={None: scales.Limit('full')}))
    colour, style = {}, collections.defaultdict(set)
    for label, (ax, line) in lines_by_label(fig).items():
        run, name = label.split(': ')
        colour.setdefault(run, set()).add(line.get_color())
        style[name].add(str(line.get_linestyle()))
    assert colour == {'classifier': {chart.PALETTE[0]}, 'small': {chart.PALETTE[1]}}
    assert all(len(styles) == 1 for styles in style.values())  # the same in every run
    in_panel = collections.defaultdict(set)
    for label, (ax, line) in lines_by_label(fig).items():
        in_panel[ax.get_ylabel()].add(str(line.get_linestyle()))
    # A series drawn once for its twin keeps its own style (solver loss = train_loss).
    losses = set(name.split(' = ')[0] for name in style if 'loss' in name)
    assert len(in_panel['loss']) == len(losses)  # told apart within a panel
    texts = [t.get_text() for t in fig.legends[0].get_texts()]
    assert texts[:2] == ['classifier', 'small']
    assert set(part for text in texts[2:] for part in text.split(' = ')) == set(
        part for name in style for part in name.split(' = ')) | {'no value (a gap)'}


@pytest.mark.parametrize('logs, runs_drawn', [
    (['classifier-b.raw.log', 'detector-d.raw.log'], ['classifier-b.raw', 'detector-d.raw']),
    (['train.log+test.log', 'other.log+'], ['train', 'other']),
], ids=['two raw logs', 'two table runs'])
def test_two_runs_chart_on_one_figure(tmpdir, logs, runs_drawn):
    for name in ('classifier-b.raw.log', 'detector-d.raw.log'):
        shutil.copy(fixture_path('real', name), str(tmpdir.join(name)))
    for name, copy in (('train.log', 'train.log'), ('test.log', 'test.log'),
                       ('train.log', 'other.log')):
        shutil.copy(os.path.join(EXAMPLES, name), str(tmpdir.join(copy)))
    code, out, err = python_m_log(tmpdir, logs + ['--no-show', '--output', 'two.png',
                                                  '--tables', 'tables'])
    assert (code, err) == (0, '')
    assert out.splitlines()[-1] == 'two.png'
    series = {'classifier-b.raw.log': ('test', 'solver', 'train'),
              'detector-d.raw.log': ('solver', 'train')}
    raw_tables = [os.path.join('tables', log + suffix) for log in logs
                  if log.endswith('.raw.log')
                  for suffix in ['.train.csv', '.test.csv'] + [
                      '.series.%s.csv' % table for table in series[log]]]
    assert out.splitlines()[:-1] == raw_tables
    code, out, err = python_m_log(tmpdir, logs + ['--summary'])
    assert code == 0 and [line.split(':')[0] for line in out.splitlines()[-2:]] == runs_drawn


def test_two_runs_of_one_name_are_both_listed_apart(tmpdir):
    written(tmpdir, 'small.log', SMALL_LOG)
    code, out, err = python_m_log(tmpdir, ['small.log', 'small.log', '--summary'])
    assert (code, err) == (0, '')
    lines = out.splitlines()
    assert [line.startswith('small (2) ') for line in lines[1:-2]] == [False] * 6 + [True] * 6
    assert [line.split(': ')[0] for line in lines[-2:]] == ['small', 'small (2)']


def test_a_run_that_fails_is_one_line_and_the_others_are_drawn(tmpdir):
    written(tmpdir, 'small.log', SMALL_LOG)
    written(tmpdir, 'started.log', SMALL_LOG.split('I20230415 10:00:00.000000  1 solver.cpp:250')[0])
    written(tmpdir, 'bad.csv', TRAIN_CAPTION + '\n0,0,0.1,1,1\n')
    code, out, err = python_m_log(tmpdir, ['small.log', 'missing.log', 'started.log',
                                           'bad.csv+', '--no-show', '--output', 'out.png'])
    assert code == 1
    # A record that cannot be read is skipped: a table of none holds nothing to draw.
    assert err.splitlines() == [
        'trendchart: missing.log: no such file (the training log)',
        'trendchart: started.log: a solver log without solver lines',
        'trendchart: bad.csv: no records after the caption line (1 unreadable: bad.csv, '
        'line 2: 5 fields where a training log record has 7 '
        '(iters,tm,lr,bbox_loss,cls_loss,rpn_cls_loss,rpn_loss_bbox)); ' + TRAIN_HOLDS]
    assert out.splitlines() == ['out.png']  # and nothing else written
    assert tmpdir.join('out.png').check()


def test_a_mapping_or_kind_for_a_series_never_printed_is_one_warning(tmpdir):
    written(tmpdir, 'small.log', SMALL_LOG)
    code, out, err = python_m_log(tmpdir, ['small.log', '--no-show', '--name',
                                           'my_loss=bbox_loss', '--name', 'loss=cls_loss',
                                           '--kind', 'top5=score'])
    assert code == 0 and out.splitlines()[-1] == 'small.log.jpg'
    assert err.splitlines() == [
        'trendchart: warning: --name my_loss=bbox_loss: no log prints my_loss',
        'trendchart: warning: --kind top5=score: no log prints top5']
