# The run chart: what pyplot holds after it has been drawn (curves, markers, axes, labels)
# against the tables themselves, the layout measured from the drawn figure, and smoothing.
import itertools
import math
import os
import shutil
import sys

import matplotlib.pyplot as plt
import numpy as np
import numpy.testing as npt
import pandas as pd
import pytest

from conftest import EXAMPLES, fixture_path
from drawn_runs import drawn_runs, panel, view_of
from log.cli.render import artists, chart, titles
from log.cli.sources import csv_log
from log.cli.render import layout
from log.cli.sources import csv_table, formats
from log.cli.sources import opening as sources
from log.cli.render import scales
from log.cli.render import stage_look
from log.cli.errors import LogError
from log.cli.render.smoothing import smoothed
from log.cli.sources.tables import TRAIN
from shared import TEST_CAPTION, TRAIN_CAPTION

NAN, INF = float('nan'), float('inf')
# Cells parsed as float() parses them: an option before pandas 3, which does so by default
# and deprecates the option.
EXACT_FLOATS = {} if int(pd.__version__.split('.')[0]) >= 3 else {'float_precision': 'round_trip'}
pytestmark = pytest.mark.usefixtures('no_figures')


def drawn(train_log, test_log='', **options):
    """The figure of the run chart of the logs, drawn and laid out."""
    options = chart.Options(**options)
    options.title = titles.title_of([train_log, test_log], options)
    return drawn_runs([view_of(train_log, test_log)], options)


def curve(axes, label):
    """The data of the line of one panel (or of a list of panels) drawn under the label, or
    under names that include it (a series drawn once for its identical twins)."""
    axes = axes if isinstance(axes, list) else [axes]
    lines = [line for ax in axes for line in ax.get_lines()
             if label in line.get_label().split(' = ')]
    assert len(lines) == 1, label
    return lines[0].get_xdata(), lines[0].get_ydata()


def losses(fig):
    """The loss panels (a loss far narrower than the others has one of its own)."""
    return [ax for ax in fig.axes if ax.get_ylabel() == 'loss']


def points(ax, marker, colour=None):
    """The (x, y) of every point drawn with the marker alone (no line)."""
    found = set()
    for line in ax.get_lines():
        if line.get_marker() == marker and line.get_linestyle() in ('None', 'none', ''):
            if colour is None or line.get_color() == colour:
                found.update(zip(line.get_xdata(), line.get_ydata()))
    return found


def legend_texts(fig):
    return [text.get_text() for legend in fig.legends for text in legend.get_texts()]


# --- the data drawn ----------------------------------------------------------

def write(path, *lines):
    path.write(''.join(line + '\n' for line in lines))
    return str(path)


@pytest.fixture
def odd_run(tmpdir):
    """A run with gaps, infinities, lone points, an empty column and a restart."""
    train = write(tmpdir.join('train.csv'),
                  TRAIN_CAPTION,
                  '0,0,0.1,1.0,2.0,,',
                  '20,1,0.1,0.9,inf,,',
                  '40,2,0.1,nan,1.5,,0.5',
                  '60,3,0.1,0.7,1.4,,',
                  '0,4,0.1,0.6,-inf,,',  # a new stage starts the count again
                  '20,5,0.1,0.5,1.2,,')
    test = write(tmpdir.join('test.csv'), TEST_CAPTION,
                 '50,0,0.1,0.5,1.1')
    return train, test


FULL = {None: scales.Limit('full')}


def test_gaps_infinities_lone_points_and_restarts_are_drawn_as_they_are(odd_run):
    fig = drawn(*odd_run, stages='overlay', ylim=FULL)
    loss, accuracy, rate = fig.axes
    x, x2 = [0, 20, 40, 60], [0, 20]
    npt.assert_array_equal(curve(loss, 'train_bbox_loss, stage 1'), [x, [1, .9, NAN, .7]])
    npt.assert_array_equal(curve(loss, 'train_bbox_loss, stage 2'), [x2, [.6, .5]])
    # The infinities leave the line (a gap) and are marked at the panel's edges instead.
    npt.assert_array_equal(curve(loss, 'train_cls_loss, stage 1'), [x, [2, NAN, 1.5, 1.4]])
    npt.assert_array_equal(curve(loss, 'train_cls_loss, stage 2'), [x2, [NAN, 1.2]])
    npt.assert_array_equal(curve(loss, 'train_rpn_loss_bbox, stage 1'),
                           [x, [NAN, NAN, .5, NAN]])
    npt.assert_array_equal(curve(loss, 'test loss, stage 1'), [[50], [1.1]])
    npt.assert_array_equal(curve(accuracy, 'test accuracy, stage 1'), [[50], [.5]])
    # Points without a drawn neighbour get a marker; a line alone would draw nothing.
    second = stage_look.shade(chart.COLOURS['cls_loss'], 1)
    assert points(loss, 'o', chart.COLOURS['bbox_loss']) == {(60, .7)}
    assert points(loss, 'o', chart.COLOURS['cls_loss']) == {(0, 2)}
    assert points(loss, 'o', second) == {(20, 1.2)}
    assert points(loss, 'o', chart.COLOURS['rpn_loss_bbox']) == {(40, .5)}
    assert points(loss, 'o', chart.COLOURS['loss']) == {(50, 1.1)}
    assert points(accuracy, 'o') == {(50, .5)}
    assert points(loss, '^') == {(20, 1.0)} and points(loss, 'v') == {(0, 0.0)}
    # The NaN within bbox_loss is marked; empty stretches at a curve's ends are not.
    assert points(loss, '|') == {(40, 0.0)}
    # ... in axes coordinates: on the panel's top and bottom edge, whatever the y limits.
    edges = [(line.get_marker(), line.get_transform().transform((20, line.get_ydata()[0]))[1])
             for line in loss.get_lines() if line.get_marker() in ('^', 'v')
             and len(line.get_ydata())]
    assert edges == [('^', loss.bbox.y1), ('v', loss.bbox.y0)]
    # rpn_cls_loss has no value at all: no curve, no legend entry.
    assert legend_texts(fig) == [
        'train_bbox_loss, stage 1', 'train_bbox_loss, stage 2', 'train_cls_loss, stage 1',
        'train_cls_loss, stage 2', 'train_rpn_loss_bbox, stage 1', 'test loss, stage 1',
        'above the range, or +inf', 'below the range, -inf, or <= 0 on a log axis',
        'no value (a gap)']
    assert [(ax.get_xlabel(), ax.get_ylabel()) for ax in fig.axes] == [
        ('', 'loss'), ('', 'accuracy'), ('iteration', 'lr')]
    npt.assert_array_equal(curve(rate, 'train_lr, stage 1'), [x, [.1] * 4])
    npt.assert_array_equal(curve(rate, 'train_lr, stage 2'), [x2, [.1] * 2])
    assert rate.get_yscale() == 'linear'  # a rate that never fell tenfold
    assert loss.get_shared_x_axes().joined(loss, accuracy)
    assert loss.get_shared_x_axes().joined(loss, rate)


def test_a_log_axis_marks_what_it_cannot_show(odd_run):
    fig = drawn(*odd_run, logy=True, stages='overlay', ylim=FULL)
    loss, accuracy, rate = fig.axes
    assert (loss.get_yscale(), accuracy.get_yscale(), rate.get_yscale()) == (
        'log', 'linear', 'linear')
    assert points(loss, 'v') == {(0, 0.0)}  # -inf; a 0 or a negative value goes there too


@pytest.mark.parametrize('train_log, test_log, scale', [
    (os.path.join(EXAMPLES, 'train.log'), os.path.join(EXAMPLES, 'test.log'), 7),
    (os.path.join(EXAMPLES, 'train.log'), os.path.join(EXAMPLES, 'test.log'), 1),
    (fixture_path('real', 'detector-b.train.csv'), fixture_path('real', 'classifier-a.test.csv'),
     10),
    (fixture_path('real', 'detector-e-altopt.train.csv'), '', 1),
], ids=['example, scale 7', 'example, every record', 'real logs, scale 10',
        'two stages, empty cells'])
def test_every_column_with_data_is_drawn_from_the_table(train_log, test_log, scale):
    fig = drawn(train_log, test_log, scale=scale)
    train = pd.read_csv(train_log, **EXACT_FLOATS)
    # Every scale-th training record and always the last one.
    rows = sorted(set(range(0, len(train), scale)) | {len(train) - 1})
    iters = train['NumIters'].values[rows].astype(float)
    # Each stage (where the count starts again) on from the last iteration of the one before.
    firsts = [0] + list(np.nonzero(np.diff(iters) < 0)[0] + 1)
    ends = firsts[1:] + [len(iters)]
    shifts = np.cumsum([0] + [iters[end - 1] for end in ends[:-1]])
    named = (lambda label, k: label) if len(firsts) == 1 else (
        lambda label, k: '%s, stage %d' % (label, k + 1))
    drawn_labels = legend_texts(fig)

    def drawn_from(ax, label, values):
        for k, (first, end) in enumerate(zip(firsts, ends)):
            if np.isnan(values[first:end]).all():
                assert named(label, k) not in drawn_labels
                continue
            npt.assert_array_equal(curve(ax, named(label, k)),
                                   [iters[first:end] + shifts[k], values[first:end]])

    for column in TRAIN.outputs:
        drawn_from(losses(fig), 'train_' + column, train[column].values[rows].astype(float))
    if test_log:
        test = pd.read_csv(test_log, **EXACT_FLOATS)  # never thinned
        npt.assert_array_equal(curve(losses(fig), 'test loss'),
                               [test['NumIters'].values, test['loss'].values])
        npt.assert_array_equal(curve(panel(fig, 'accuracy'), 'test accuracy'),
                               [test['NumIters'].values, test['accuracy'].values])
    drawn_from(panel(fig, 'lr'), 'train_lr', train['LearningRate'].values[rows])
    assert len(set(ax.get_ylabel() for ax in fig.axes)) == (3 if test_log else 2)


def test_the_rpn_stage_of_a_two_stage_log_is_drawn():
    fig = drawn(fixture_path('real', 'detector-e-altopt.train.csv'))
    # The rpn stage's losses (up to 15) and the second stage's (below 1) apart.
    assert legend_texts(fig) == ['train_rpn_cls_loss, stage 1', 'train_rpn_loss_bbox, stage 1',
                                 'train_bbox_loss, stage 2', 'train_cls_loss, stage 2']
    x, y = curve(fig.axes[0], 'train_rpn_cls_loss, stage 1')
    assert np.count_nonzero(~np.isnan(y)) == 4000 and np.nanmax(x) == 79980
    x, y = curve(fig.axes[1], 'train_bbox_loss, stage 2')
    assert np.count_nonzero(~np.isnan(y)) == 582 and x[-1] == 79980 + 11620


@pytest.mark.parametrize('log_name, marked', [
    ('detector-b.train.csv', {36580, 67220, 91200, 107700}),  # its 4 nan cells
    ('detector-e-altopt.train.csv', set()),  # only empty stretches before or after a stage
])
def test_a_missing_value_within_a_curve_is_marked(log_name, marked):
    fig = drawn(fixture_path('real', log_name))
    assert points(fig.axes[0], '|') == set((x, 0.0) for x in marked)


def test_smoothing_draws_the_average_over_the_faint_raw_curve(tmpdir):
    train = write(tmpdir.join('train.csv'),
                  TRAIN_CAPTION,
                  '0,0,0.1,1,1,1,1', '10,0,0.1,3,1,1,1', '20,0,0.1,,1,1,1', '30,0,0.1,5,1,1,1')
    fig = drawn(train, smooth=0.5)
    lines = [line for line in fig.axes[0].get_lines()
             if line.get_color() == chart.COLOURS['bbox_loss']]
    raw, average = lines[:2]
    npt.assert_array_equal(raw.get_ydata(), [1, 3, NAN, 5])
    npt.assert_allclose(average.get_ydata(), [1, 1.75 / 0.75, NAN, 3.375 / 0.875])
    assert (raw.get_label().startswith('_'), average.get_label()) == (True, 'train_bbox_loss')
    assert raw.get_alpha() == artists.RAW_ALPHA and average.get_alpha() in (None, 1)


# --- smoothing ---------------------------------------------------------------

@pytest.mark.parametrize('weight, values, expected', [
    (0.5, [1, 3, 5], [1, 1.75 / 0.75, 3.375 / 0.875]),
    # NaN and infinities pass through and are no step: the next value is debiased by 1 - W^2.
    (0.5, [1, NAN, 3, INF, -INF, 5], [1, NAN, 1.75 / 0.75, INF, -INF, 3.375 / 0.875]),
    (0.5, [NAN, 4], [NAN, 4]),
    (0.0, [2, NAN, 4, -1], [2, NAN, 4, -1]),
    (0.9, [7], [7]),
    (0.9, [7, 7, 7], [7, 7, 7]),
    (0.9, [0, 10], [0, 10 * 0.1 / (1 - 0.81)]),
    (0.6, [], []),
], ids=['plain', 'non-finite values', 'leading NaN', 'weight 0', 'one value',
        'constant', 'weight 0.9', 'empty'])
def test_smoothing_against_values_computed_by_hand(weight, values, expected):
    npt.assert_allclose(smoothed(values, weight), expected, rtol=1e-12)


# --- layout ------------------------------------------------------------------

def boxes(fig):
    """(name, window extent) of everything drawn that holds text, and of the panels."""
    renderer = layout.renderer_of(fig)
    fig.draw(renderer)
    found = [('text %r' % t.get_text(), t.get_window_extent(renderer))
             for t in fig.texts if t.get_visible() and t.get_text()]
    found += [('legend', legend.get_window_extent(renderer)) for legend in fig.legends]
    for n, ax in enumerate(fig.axes):
        found.append(('panel %d' % n, ax.get_window_extent(renderer)))
        texts = [ax.title, ax.xaxis.label, ax.yaxis.label, ax.xaxis.get_offset_text(),
                 ax.yaxis.get_offset_text()]
        for axis, minor in itertools.product((ax.xaxis, ax.yaxis), (False, True)):
            low, high = sorted(axis.get_view_interval())
            locations = axis.get_minorticklocs() if minor else axis.get_majorticklocs()
            texts += [label for location, label in zip(locations, axis.get_ticklabels(minor))
                      if low <= location <= high]
        if ax.get_legend() is not None:
            found.append(('panel %d legend' % n, ax.get_legend().get_window_extent(renderer)))
        found += [('panel %d %r' % (n, t.get_text()), t.get_window_extent(renderer))
                  for t in texts if t.get_visible() and t.get_text()]
    return found, fig.bbox


def overlaps(fig):
    found, figure = boxes(fig)
    clashes = [(a, b) for (a, box_a), (b, box_b) in itertools.combinations(found, 2)
               if box_a.x0 < box_b.x1 and box_b.x0 < box_a.x1
               and box_a.y0 < box_b.y1 and box_b.y0 < box_a.y1]
    outside = [name for name, box in found
               if box.x0 < -1 or box.y0 < -1 or box.x1 > figure.x1 + 1 or box.y1 > figure.y1 + 1]
    return clashes, outside


@pytest.mark.parametrize('train_log, test_log, options', [
    (os.path.join(EXAMPLES, 'train.log'), os.path.join(EXAMPLES, 'test.log'), {}),
    (os.path.join(EXAMPLES, 'train.log'), os.path.join(EXAMPLES, 'test.log'),
     {'size': (4.0, 3.0), 'smooth': 0.6, 'scale': 10}),
    (fixture_path('real', 'detector-e-altopt.train.csv'), '', {'smooth': 0.9}),
    (fixture_path('real', 'detector-b.train.csv'), fixture_path('real', 'classifier-a.test.csv'),
     {'logy': True, 'size': (6.0, 4.5), 'dpi': 150}),
    (fixture_path('real', 'detector-b.train.csv'), '', {'size': (16.0, 3.0), 'dpi': 50}),
    # The legend below the panels, spikes marked at the edges, stages one after another.
    (fixture_path('real', 'detector-b.train.csv'), '', {'size': (5.0, 3.5)}),
    (fixture_path('real', 'detector-e-altopt.train.csv'), '', {'size': (5.0, 3.5)}),
    (fixture_path('real', 'classifier-b.raw.log'), '', {'size': (5.0, 3.5), 'logy': True}),
    (fixture_path('real', 'detector-e-altopt.train.csv'), '',
     {'stages': 'overlay', 'ylim': {None: scales.Limit('full')}, 'smooth': 0.6}),
], ids=['example', 'small and busy', 'two stages', 'real logs, log axis', 'wide and low',
        'spikes, small', 'two stages, small', 'raw log, log axis, small',
        'stages overlaid, full range'])
def test_no_text_overlaps_another_or_leaves_the_figure(train_log, test_log, options):
    assert overlaps(drawn(train_log, test_log, **options)) == ([], [])


def test_an_infinity_mark_keeps_clear_of_the_text(odd_run):
    assert overlaps(drawn(*odd_run, logy=True, size=(5.0, 4.0))) == ([], [])


def test_the_measure_finds_the_module_charts_overlap(tmpdir):
    # Proof that the measure can tell: the module's own chart, whose lower title sits on the
    # upper panel's tick labels.
    import log.trendchart
    for name in ('train.log', 'test.log'):
        shutil.copy(os.path.join(EXAMPLES, name), str(tmpdir.join(name)))
    log.trendchart.show_logs(str(tmpdir.join('train.log')), str(tmpdir.join('test.log')))
    clashes, _ = overlaps(plt.gcf())
    assert any('10 iters vs. accuracy' in a + b for a, b in clashes)


def test_a_run_without_values_is_refused(tmpdir):
    train = write(tmpdir.join('train.csv'),
                  TRAIN_CAPTION,
                  '0,0,0.1,,,,', '20,1,0.1,nan,,,')
    with pytest.raises(ValueError):
        drawn(train)


def test_titles_name_the_logs_and_what_was_done_to_them():
    options = chart.Options(scale=10, smooth=0.6)
    assert titles.title_of(['runs/a/train.log', 'runs/a/test.log'], options) == (
        'train.log, test.log\nsmoothed 0.6, raw values faint; '
        'every 10th training record and the last')
    assert titles.title_of([b'caf\xc3\xa9/r\xc3\xa9sum\xc3\xa9.log', ''],
                          chart.Options()) == u'r\xe9sum\xe9.log'
    assert math.isnan(smoothed([NAN], 0.5)[0])


@pytest.mark.parametrize('raw, names, table, printed', [
    ('classifier-b.raw.log', None, 'classifier-b.test.csv',
     {'test loss': 'loss', 'test accuracy': 'accuracy'}),
    # The mapping fills the written table; the chart names each series as printed.
    ('detector-d.raw.log', {'my_loss_bbox': 'bbox_loss'}, 'detector-d.train.csv',
     {'train_my_loss_bbox': 'bbox_loss', 'train_loss_cls': 'cls_loss',
      'train_rpn_cls_loss': 'rpn_cls_loss', 'train_rpn_loss_bbox': 'rpn_loss_bbox'}),
])
def test_a_raw_log_is_drawn_from_what_its_reader_reads(raw, names, table, printed):
    fig = drawn_runs([view_of(fixture_path('real', raw), '', names)])
    expected = pd.read_csv(fixture_path('real', table), **EXACT_FLOATS)
    iters = expected['NumIters'].values
    lines = dict((line.get_label(), line) for ax in fig.axes for line in ax.get_lines())
    for label, column in printed.items():
        npt.assert_array_equal([lines[label].get_xdata(), lines[label].get_ydata()],
                               [iters, expected[column]])


WHOLE = TRAIN_CAPTION + '\n0,0,0.1,1,1,1,1\n20,1,0.1,1,1,1,1\n40,2,0.1,1,1,1,1\n'


@pytest.mark.parametrize('last, drawn_up_to', [
    ('60,3,0.1,0.7,0.6', 40), ('60,3,0.1,0.7,0.6,0.5,1e-', 40), ('6', 40),
    ('60,3,0.1,0.7,0.6,0.5,0.4', 60),
], ids=['fields missing', 'number cut off', 'one digit', 'whole record'])
def test_a_last_line_without_its_end_is_drawn_only_when_whole(tmpdir, last, drawn_up_to):
    tmpdir.join('train.csv').write(WHOLE + last)
    fig = drawn(str(tmpdir.join('train.csv')))
    assert curve(fig.axes[0], 'train_bbox_loss')[0][-1] == drawn_up_to


def test_a_csv_log_is_read_by_its_appended_bytes_and_afresh_when_replaced(tmpdir):
    path = tmpdir.join('train.csv')
    path.write(WHOLE)
    log = csv_log.CsvLog(str(path), TRAIN)
    steps = [(log.read(), log.records)]
    steps.append((log.read(), log.records))
    with open(str(path), 'a') as growing:
        growing.write('60,3,0.1,')  # the run is writing this record
        growing.flush()
        steps.append((log.read(), log.records))
        growing.write('1,1,1,1\n')
    steps.append((log.read(), log.records))
    offset = log.offset
    # A new run, written beside and renamed over the log: another file.
    tmpdir.join('new.csv').write(TRAIN_CAPTION + '\n' + '0,0,0.1,2,2,2,2\n' * 5)
    tmpdir.join('new.csv').rename(path)
    steps.append((log.read(), log.records))
    # The same file written afresh in place and grown past the old offset: its head changed.
    path.write(TRAIN_CAPTION.replace('NumIters', 'iters') + '\n' + '0,0,0.1,3,3,3,3\n' * 9)
    steps.append((log.read(), log.records))
    assert steps == [('appended', 3), ('unchanged', 3), ('unchanged', 3), ('appended', 4),
                     ('reset', 5), ('reset', 9)]
    assert offset == len(WHOLE) + len('60,3,0.1,1,1,1,1\n')
    assert list(log.table()['bbox_loss']) == [3.0] * 9


def test_without_the_raw_reader_a_log_is_one_line(monkeypatch, tmpdir):
    import log
    monkeypatch.setitem(sys.modules, 'log.rawlog', None)  # import log.rawlog fails
    monkeypatch.delattr(log, 'rawlog', raising=False)
    assert formats.format_of(os.path.join(EXAMPLES, 'train.log')) is csv_table
    with pytest.raises(LogError) as raised:
        formats.format_of(fixture_path('real', 'classifier-b.raw.log'))
    assert ': cannot load the solver log reader: ' in str(raised.value)
    # and a table, told without it, is one line too: every log is followed through it
    with pytest.raises(LogError) as raised:
        sources.open_run(os.path.join(EXAMPLES, 'train.log'))
    assert ': cannot load log.rawlog, which follows every log: ' in str(raised.value)
