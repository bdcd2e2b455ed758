# Where a run stands: --summary (its series and their counts, --sort, the run's
# hyperparameters, lines too long to be records), the progress words against figures worked
# out by hand, and the title band of the chart.
import collections
import json
import os
import re
import shutil

import pytest

from conftest import EXAMPLES, fixture_path
from drawn_runs import drawn_runs, view_of
from isolated import python_m_log
from log.cli.render import chart
from log.cli.model import clock
from log.cli.model import series
from shared import TRAIN_CAPTION
from small_run import REAL_RAW_LOGS, SMALL_LOG, SMALL_SUMMARY, printed_counts, written

pytestmark = pytest.mark.usefixtures('no_figures')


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
