# A run's series: every series a raw log prints drawn with every record in the panel of its
# kind, a second test net and the learning rate apart, smoothing, a series of nothing but
# nan, --kind over the rule by name, and a mapping for a series never printed.
import collections

import numpy as np
import numpy.testing as npt
import pytest

from conftest import fixture_path
from drawn_runs import drawn_runs, lines_by_label, panel, view_of
from isolated import python_m_log
from log.cli.render import chart
from small_run import REAL_RAW_LOGS, SMALL_LOG, printed_counts, written

pytestmark = pytest.mark.usefixtures('no_figures')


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


def test_a_mapping_or_kind_for_a_series_never_printed_is_one_warning(tmpdir):
    written(tmpdir, 'small.log', SMALL_LOG)
    code, out, err = python_m_log(tmpdir, ['small.log', '--no-show', '--name',
                                           'my_loss=bbox_loss', '--name', 'loss=cls_loss',
                                           '--kind', 'top5=score'])
    assert code == 0 and out.splitlines()[-1] == 'small.log.jpg'
    assert err.splitlines() == [
        'trendchart: warning: --name my_loss=bbox_loss: no log prints my_loss',
        'trendchart: warning: --kind top5=score: no log prints top5']
