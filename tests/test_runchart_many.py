# The run chart with many series and many runs: smoothing by default, the panel rule and the
# grid of panels by series, --series, the colour of each run and the runs table, --highlight,
# a series identical to another, the learning rate's panel, and one legend per draw.
from __future__ import division

import json
import re

import numpy as np
import pytest

from chart_cases import PATH as CASES_PATH
from conftest import fixture_path
from drawn_runs import drawn_runs, view_of
from log.cli.render import artists, chart, colours, panel_rule, runs_table
from log.cli.render.smoothing import DEFAULT_WEIGHT

pytestmark = pytest.mark.usefixtures('no_figures')


def raw_log(tmpdir, name, outputs, lr=lambda i: 0.01, records=40, parameters=None):
    """A raw log of `records` training records, every 10 iterations: the solver's loss (the
    sum of the outputs), each output (name: values by record) and the lr."""
    head = dict({'base_lr': '0.01', 'max_iter': str(10 * records)}, **(parameters or {}))
    lines = ['I20230415 10:00:00.000000  1 solver.cpp:32] Initializing solver from '
             'parameters:'] + ['%s: %s' % item for item in sorted(head.items())] + [
        'I20230415 10:00:00.000000  1 solver.cpp:250] Solving Net']
    for i in range(records):
        stamp = 'I20230415 10:%02d:%02d.000000  1 ' % (i // 60, i % 60)
        values = [(key, outputs[key][i]) for key in sorted(outputs)]
        lines.append(stamp + 'solver.cpp:214] Iteration %d, loss = %.6g'
                     % (10 * i, sum(v for _, v in values)))
        for k, (key, value) in enumerate(values):
            lines.append(stamp + 'solver.cpp:229]     Train net output #%d: %s = %.6g '
                                 '(* 1 = %.6g loss)' % (k, key, value, value))
        lines.append(stamp + 'solver.cpp:486] Iteration %d, lr = %.6g' % (10 * i, lr(i)))
    path = tmpdir.join(name)
    path.write('\n'.join(lines) + '\n')
    return str(path)


def wavy(low, high, records=40, seed=0):
    return [float(v) for v in np.random.RandomState(seed).uniform(low, high, records)]


def labels_of(ax):
    return sorted(line.get_label() for line in ax.get_lines()
                  if not line.get_label().startswith('_'))


# --- smoothing by default -------------------------------------------------------------------

def test_the_default_weight_is_the_one_the_page_reads():
    with open(CASES_PATH) as f:
        assert json.load(f)['defaults']['smooth'] == DEFAULT_WEIGHT


@pytest.mark.parametrize('given, weight', [
    ([], DEFAULT_WEIGHT), (['--smooth', '0'], None), (['--smooth', '0.5'], 0.5),
], ids=['by default', 'off', 'given'])
def test_the_run_chart_smooths_unless_told_not_to(tmpdir, monkeypatch, given, weight):
    from log.cli import main
    drawn = []
    real_draw = chart.draw

    def draw(fig, runs, options):
        drawn.append(options.smooth)
        return real_draw(fig, runs, options)

    monkeypatch.setattr(chart, 'draw', draw)
    log = raw_log(tmpdir, 'a.log', {'loss_bbox': wavy(0, 1)})
    image = str(tmpdir.join('a.png'))
    assert main.main([log, '--no-show', '--output', image] + given) == 0
    assert drawn == [weight]


# --- which series share a panel -------------------------------------------------------------

@pytest.mark.parametrize('bulks, groups', [
    ([('a', (0, 1))], [['a']]),
    ([('a', (0, 1)), ('b', (0.2, 0.9))], [['a', 'b']]),
    # the two-net detector's losses: one spans 0-16, the others lie along its bottom
    ([('bbox', (0, 16)), ('cls', (0.1, 0.3)), ('box', (0.2, 1.5))], [['bbox'], ['cls', 'box']]),
    ([('a', (0, 10)), ('b', (0, 1))], [['a', 'b']]),  # a tenth exactly stays
    ([('a', (0, 10)), ('b', (0, 0.99))], [['a'], ['b']]),
    ([('a', (0, 0.1)), ('b', (10, 10.1))], [['a'], ['b']]),  # apart, none wide: the first stays
    ([('a', (0, 1)), ('b', None)], [['a', 'b']]),  # nothing finite (or too few values)
    ([('a', (0, 1000)), ('b', (0, 50)), ('c', (0, 1)), ('d', (0, 0.01))],
     [['a'], ['b'], ['c', 'd']]),  # at most three panels of a kind
    ([('a', (5, 5)), ('b', (0, 1))], [['b'], ['a']]),  # a flat one among others
    ([('a', (5, 5)), ('b', (5, 5))], [['a', 'b']]),
], ids=['one', 'alike', 'two-net detector', 'a tenth', 'below a tenth', 'far apart',
        'no bulk', 'three at most', 'flat', 'all flat'])
def test_the_panel_rule(bulks, groups):
    assert panel_rule.split(bulks) == groups


@pytest.mark.parametrize('height, panels, room, most, groups', [
    (7.0, 2, 3, 4, [['a'], ['b'], ['c']]),
    (7.0, 3, 2, 3, [['a'], ['b'], ['c']]),
    (7.0, 4, 1, 2, [['a'], ['b', 'c']]),
    (3.0, 2, 0, 1, [['a', 'b', 'c']]),  # a small figure keeps its panels
], ids=['room for two more', 'two more', 'one more', 'none'])
def test_a_panel_more_only_where_the_figure_has_room(height, panels, room, most, groups):
    assert panel_rule.room(height, panels) == room
    bulks = [('a', (0, 1000)), ('b', (0, 50)), ('c', (0, 1))]
    assert panel_rule.split(bulks, most) == groups


@pytest.mark.parametrize('count, shape', [(1, (1, 1)), (2, (1, 2)), (5, (2, 3)), (6, (2, 3)),
                                          (9, (3, 3)), (17, (5, 4))])
def test_the_grid_of_panels_by_series(count, shape):
    assert panel_rule.grid(count) == shape


def test_a_loss_far_narrower_than_the_others_gets_a_panel_of_its_own(tmpdir):
    log = raw_log(tmpdir, 'two-net.log', {'rpn_loss_bbox': wavy(0, 16, seed=1),
                                          'rpn_cls_loss': wavy(0.1, 0.3, seed=2)})
    fig = drawn_runs([view_of(log)], chart.Options(smooth=None))
    losses = [ax for ax in fig.axes if ax.get_ylabel() == 'loss']
    # The solver's loss (their sum) spans as the wide one does.
    assert [labels_of(ax) for ax in losses] == [['solver loss', 'train_rpn_loss_bbox'],
                                                ['train_rpn_cls_loss']]
    low, high = losses[1].get_ylim()
    assert 0.05 < low < high < 0.35  # fitted to the narrow one


def test_by_series_each_has_a_small_panel_in_a_grid(tmpdir):
    log = raw_log(tmpdir, 'a.log', {'loss_bbox': wavy(0, 16, seed=1),
                                    'loss_cls': wavy(0.1, 0.3, seed=2)})
    fig = drawn_runs([view_of(log)], chart.Options(panels='series'))
    titles = [ax.get_title() for ax in fig.axes]
    assert titles == ['solver loss', 'train_loss_bbox', 'train_loss_cls', 'solver lr']
    # A grid of 2 x 2: the x tick labels only where no panel lies below.
    shown = [any(label.get_visible() for label in ax.get_xticklabels()) for ax in fig.axes]
    assert shown == [False, False, True, True]
    boxes = [ax.get_position() for ax in fig.axes]
    assert abs(boxes[0].y0 - boxes[1].y0) < 1e-9 and boxes[2].y1 < boxes[0].y0


@pytest.mark.parametrize('patterns, drawn', [
    (['bbox'], ['train_loss_bbox']),
    (['bbox', '^solver'], ['solver loss', 'train_loss_bbox', 'solver lr']),  # any of them
    (['loss_cls$', 'lr'], ['train_loss_cls', 'solver lr']),  # the lr is a series too
], ids=['one', 'two', 'with the lr'])
def test_series_draws_only_the_series_it_finds(tmpdir, patterns, drawn):
    log = raw_log(tmpdir, 'a.log', {'loss_bbox': wavy(0, 1, seed=1), 'loss_cls': wavy(0, 1)})
    fig = drawn_runs([view_of(log)], chart.Options(
        panels='series', series=[re.compile(p) for p in patterns]))
    assert [ax.get_title() for ax in fig.axes] == drawn


def test_series_that_finds_no_loss_or_score_is_one_line(tmpdir):
    from isolated import python_m_log
    log = raw_log(tmpdir, 'a.log', {'loss_bbox': wavy(0, 1)})
    code, out, err = python_m_log(tmpdir, [log, '--no-show', '--series', 'nosuch'])
    assert (code, out) == (1, '')
    assert err == 'trendchart: %s: no loss or score to draw matches --series nosuch\n' % log
    code, out, err = python_m_log(tmpdir, [log, '--no-show', '--series', '(['])
    assert code == 2 and 'argument --series' in err and 'Traceback' not in err


# --- many runs ------------------------------------------------------------------------------

@pytest.mark.parametrize('count, index, colour', [
    (1, 0, '#1f77b4'),
    (7, 6, '#e377c2'),  # below MANY_RUNS: the palette
    (8, 0, '#0d0887'),  # from it on: plasma from its start ...
    (8, 7, '#feba2c'),  # ... to 0.85
    (40, 0, '#0d0887'),
    (40, 39, '#feba2c'),
], ids=['one', 'seven', 'eight, first', 'eight, last', 'forty, first', 'forty, last'])
def test_the_colour_of_each_run(count, index, colour):
    assert colours.run_colours(count)[index] == colour


@pytest.mark.parametrize('count', [8, 40, 100])
def test_many_runs_have_colours_apart_in_order(count):
    from matplotlib.colors import to_rgb
    found = [np.array(to_rgb(c)) for c in colours.run_colours(count)]
    assert len(set(colours.run_colours(count))) == count
    steps = [np.abs(a - b).sum() for a, b in zip(found, found[1:])]
    assert min(steps) > 0.5 / count  # neighbours apart, and evenly so
    assert max(steps) < 6 * min(steps) + 0.1


def sweep(tmpdir, count):
    """`count` runs of a learning-rate sweep: base_lr differs, momentum does not."""
    views = []
    for n in range(count):
        lr = 0.1 / 2 ** n
        log = raw_log(tmpdir, 'lr-%03d.log' % n, {'loss_bbox': wavy(0, 1, seed=n),
                                                  'loss_cls': wavy(0, 1, seed=n + 1)},
                      lr=lambda i, lr=lr: lr, records=20,
                      parameters={'base_lr': '%g' % lr, 'momentum': '0.9'})
        views.append(view_of(log, label='lr-%03d' % n))
    return views


def table_box(fig):
    from matplotlib.transforms import Bbox
    from log.cli.render.layout import renderer_of
    renderer = renderer_of(fig)
    texts = [t for t in fig.texts if t.get_gid() == runs_table.GID]
    return texts, Bbox.union([t.get_window_extent(renderer) for t in texts])


@pytest.mark.parametrize('count, rows', [(40, 40), (100, None)])
def test_the_runs_table_of_a_sweep_takes_a_quarter_of_the_image_at_most(tmpdir, count, rows):
    views = sweep(tmpdir, count)
    fig = drawn_runs(views, chart.Options(title='%d runs' % count, highlight=['lr-005']))
    fig.canvas.draw()
    texts, box = table_box(fig)
    width, height = fig.get_figwidth() * fig.dpi, fig.get_figheight() * fig.dpi
    assert box.width * box.height <= width * height / 4
    assert box.x1 <= width and box.y0 >= 0
    for ax in fig.axes:  # beside the panels, never over them
        assert ax.get_window_extent().x1 <= box.x0
    words = [t.get_text() for t in texts]
    assert 'base_lr' in words and 'momentum' not in words  # what differs between runs
    assert '0.1' in words and '0.05' in words
    labels = [w for w in words if w.startswith('lr-')]
    if rows is not None:
        assert labels == ['lr-%03d' % n for n in range(count)]
        # Each label in its run's colour.
        assert [t.get_color() for t in texts if t.get_text() in labels] == \
            colours.run_colours(count)
        assert [t.get_text() for t in texts if t.get_text() in labels
                and t.get_fontweight() == 'bold'] == ['lr-005']  # --highlight
        assert 'iteration' in words and '190/200' in words  # where each stands
    else:
        more = [w for w in words if w.startswith('... ')]
        assert more == ['... %d more' % (count - len(labels))] and len(labels) > 20
    # The title band no longer holds a line per run.
    assert all(not t.get_text().startswith('lr-0') for t in fig.texts
               if t.get_gid() != runs_table.GID)


@pytest.mark.parametrize('value, cell', [
    ('0.01', '0.01'), (0.5, '0.5'), (b'lenet', 'lenet'),
    ('examples/mnist/lenet_solver_with_a_long_name.prototxt',
     u'\u2026th_a_long_name.prototxt'),
], ids=['text', 'number', 'bytes', 'a long path: its end'])
def test_a_cell_of_the_runs_table(value, cell):
    found = runs_table.shortened(value)
    assert found == cell and len(found) <= runs_table.MAX_CELL


def test_highlight_draws_the_run_over_the_others(tmpdir):
    views = sweep(tmpdir, 3)
    fig = drawn_runs(views, chart.Options(highlight=['lr-001']))
    lines = dict((line.get_label(), line) for line in fig.axes[0].get_lines()
                 if not line.get_label().startswith('_'))
    high = lines['lr-001: train_loss_bbox']
    for label in ('lr-000: train_loss_bbox', 'lr-002: train_loss_bbox'):
        assert lines[label].get_zorder() < high.get_zorder()
        assert lines[label].get_alpha() == artists.FADED_ALPHA
        assert lines[label].get_linewidth() < high.get_linewidth()


def test_highlight_of_no_run_is_a_warning(tmpdir):
    from isolated import python_m_log
    log = raw_log(tmpdir, 'a.log', {'loss_bbox': wavy(0, 1)})
    code, out, err = python_m_log(tmpdir, [log, '--no-show', '--highlight', 'b'])
    assert (code, err) == (0, 'trendchart: warning: --highlight b: no run is labelled so\n')


# --- the faults -----------------------------------------------------------------------------

def test_a_series_identical_to_another_is_drawn_once_under_both_names(tmpdir):
    # A net of one loss: the solver's loss is that loss.
    log = raw_log(tmpdir, 'one-loss.log', {'loss': wavy(0, 1)})
    fig = drawn_runs([view_of(log)], chart.Options(smooth=None))
    assert labels_of(fig.axes[0]) == ['train_loss = solver loss'] or \
        labels_of(fig.axes[0]) == ['solver loss = train_loss']
    legend = [t.get_text() for lg in fig.legends for t in lg.get_texts()]
    assert labels_of(fig.axes[0])[0] in legend


def test_a_classifier_draws_its_solver_loss_once(tmpdir):
    fig = drawn_runs([view_of(fixture_path('real', 'classifier-b.raw.log'))])
    drawn = [label for ax in fig.axes for label in labels_of(ax)]
    # Its solver prints the loss once more at the end, with no training record.
    assert sorted(label for label in drawn if 'loss' in label) == [
        'solver loss = train_loss', 'test loss']


@pytest.mark.parametrize('pattern, drawn', [
    ('^train_loss$', ['train_loss']), ('^solver loss$', ['solver loss']),
    ('loss', ['solver loss = train_loss', 'test loss']),
], ids=['the twin', 'the one drawing it', 'both'])
def test_series_picks_one_of_twins_alone(pattern, drawn):
    fig = drawn_runs([view_of(fixture_path('real', 'classifier-b.raw.log'))],
                     chart.Options(series=[re.compile(pattern)]))
    found = [label for ax in fig.axes for label in labels_of(ax)]
    assert sorted(label for label in found if 'loss' in label) == drawn


def tick_labels(ax):
    low, high = sorted(ax.get_ylim())
    return [label.get_text() for location, label in zip(ax.yaxis.get_majorticklocs(),
                                                        ax.yaxis.get_ticklabels())
            if low <= location <= high and label.get_visible() and label.get_text()]


def test_a_flat_learning_rate_is_a_short_panel_with_one_tick(tmpdir):
    log = raw_log(tmpdir, 'a.log', {'loss_bbox': wavy(0, 1)}, lr=lambda i: 0.001)
    fig = drawn_runs([view_of(log)])
    fig.canvas.draw()
    loss, rate = fig.axes[0], fig.axes[-1]
    assert rate.get_ylabel() == 'lr'
    assert rate.get_position().height < loss.get_position().height / 3
    assert tick_labels(rate) == ['0.001']


@pytest.mark.parametrize('low, high', [(1e-4, 1e-3), (2e-4, 5e-3)])
def test_a_log_axis_of_a_decade_has_several_tick_labels(tmpdir, low, high):
    log = raw_log(tmpdir, 'a.log', {'loss_bbox': wavy(0, 1)},
                  lr=lambda i: high if i < 20 else low)
    fig = drawn_runs([view_of(log)])
    fig.canvas.draw()
    rate = fig.axes[-1]
    assert rate.get_yscale() == 'log' and len(tick_labels(rate)) > 1


# --- one legend per draw --------------------------------------------------------------------

def test_a_chart_of_many_series_makes_one_legend(tmpdir, monkeypatch):
    from matplotlib.figure import Figure
    made = []
    real_legend = Figure.legend

    def legend(self, *args, **kwargs):
        made.append(len(args[0]))
        return real_legend(self, *args, **kwargs)

    monkeypatch.setattr(Figure, 'legend', legend)
    outputs = dict(('class_%d_accuracy' % k, wavy(0, 1, seed=k)) for k in range(80))
    outputs['loss_bbox'] = wavy(0, 1)
    fig = drawn_runs([view_of(raw_log(tmpdir, 'classes.log', outputs))])
    assert made == [len(made) and made[0]] and made[0] >= 82
    legend_box = fig.legends[0].get_window_extent()
    assert legend_box.x0 >= 0 and legend_box.x1 <= fig.get_figwidth() * fig.dpi


def test_a_legend_of_too_many_entries_counts_the_rest_and_keeps_clear_of_the_panels(tmpdir):
    outputs = dict(('name_%03d' % k, wavy(0, 1, records=12, seed=k)) for k in range(250))
    fig = drawn_runs([view_of(raw_log(tmpdir, 'names.log', outputs, records=12))])
    fig.canvas.draw()
    texts = [t.get_text() for t in fig.legends[0].get_texts()]
    shown = [t for t in texts if t.startswith('train_name_')]
    assert texts[0] == 'solver loss' and 0 < len(shown) < 250
    assert texts[len(shown) + 1] == '... %d more' % (250 - len(shown))
    legend_box = fig.legends[0].get_window_extent()
    assert legend_box.height <= 0.4 * fig.get_figheight() * fig.dpi
    assert all(legend_box.y1 < ax.get_window_extent().y0 for ax in fig.axes)


def test_a_chart_of_many_runs_drawn_again_keeps_one_runs_table(tmpdir):
    # As a watch redraws: the same artists take the new data, the table is made anew.
    views = sweep(tmpdir, 9)
    fig = drawn_runs(views)
    axes = list(fig.axes)
    first = sorted(t.get_text() for t in table_box(fig)[0])
    chart.draw(fig, views, chart.Options())
    assert fig.axes == axes
    assert sorted(t.get_text() for t in table_box(fig)[0]) == first
    # run, base_lr and iteration: a heading and a cell per run each, drawn once
    assert len(first) == 3 * (1 + 9) and first.count('190/200') == 9


@pytest.mark.parametrize('log', ['detector-b.train.csv', 'detector-e-altopt.train.csv'])
def test_the_default_weight_leaves_a_detector_loss_a_trend_to_read(log):
    # Each loss's line shown swings far less than its raw values: its total variation
    # (the sum of its steps) a quarter of theirs at most.
    fig = drawn_runs([view_of(fixture_path('real', log))], chart.Options(smooth=DEFAULT_WEIGHT))
    drawn = fig._trendchart_drawn
    checked = 0
    for panel_artists in drawn.artists:
        for curve in (a.curve for a in panel_artists if a.curve.smoothed):
            raw, shown = curve.y[np.isfinite(curve.y)], curve.shown[np.isfinite(curve.shown)]
            if len(raw) < 100:
                continue
            steps = [np.abs(np.diff(values)).sum() for values in (shown, raw)]
            assert steps[0] <= 0.25 * steps[1], curve.label
            checked += 1
    assert checked >= 4
