# Runs: which logs make a run and what it is called, several runs on one chart (one colour
# a run, one line style a series), and a run that fails while the others are drawn.
import collections
import os
import shutil

import pytest

from conftest import EXAMPLES, fixture_path
from drawn_runs import drawn_runs, lines_by_label, view_of
from isolated import python_m_log
from log.cli.render import chart, titles
from log.cli import runs
from log.cli.render import scales
from shared import TRAIN_CAPTION
from small_run import SMALL_LOG, written
from test_cli import TRAIN_HOLDS

pytestmark = pytest.mark.usefixtures('no_figures')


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
