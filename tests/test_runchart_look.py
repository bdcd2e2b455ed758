# How the run chart reads at a glance: each panel's y range fitted to the bulk of its values
# (spikes and the warm-up marked at the edge instead), a run's stages one after another, the
# legend below the panels, smoothed lines over raw ones, the marks kept apart, new data taken
# by the drawn artists (a zoom stays), and long curves cut down to the pixels they fill.
from __future__ import division

import numpy as np
import numpy.testing as npt
import pytest

from conftest import fixture_path
from drawn_runs import panel, view_of
from isolated import python_m_log
from log.cli.render import artists, chart
from log.cli.render import decimate
from log.cli.render import layout
from log.cli.render import scales
from log.cli.model import stages
from log.cli.render import stage_look
from log.cli.options import parse_args
from shared import TRAIN_CAPTION

NAN, INF = float('nan'), float('inf')
pytestmark = pytest.mark.usefixtures('no_figures')


def drawn(train_log, test_log='', fig=None, **options):
    options = chart.Options(**options)
    fig = fig or chart.new_figure(options)
    chart.draw(fig, [view_of(train_log, test_log)], options)
    return fig


def write(path, *lines):
    path.write(''.join(line + '\n' for line in lines))
    return str(path)


def whole_data(ax):
    """The y of every curve drawn in the panel, as a whole (before it is cut to the
    panel's pixels)."""
    return [y for _, _, y in decimate.full_of(ax).lines.values()]


# --- the y range ------------------------------------------------------------------------------

def ramp(n, low, high):
    return list(np.linspace(low, high, n))


X = list(range(1000))
SPIKED = [1.0] * 400 + [100.0, 80.0] + [1.0] * 598


@pytest.mark.parametrize('series, limit, logy, inside, outer', [
    # A few spikes among a thousand values do not set the scale, but every value does (full).
    ([(X, SPIKED, None)], scales.AUTO, False, (1, 1), (0.8, 1.2)),
    ([(X, SPIKED, None)], scales.Limit('full'), False, (1, 100), (-9, 110)),
    # What the first 5 % of the iterations show is the warm-up, not the run's scale.
    ([(X, [10.0] * 20 + ramp(980, 1, 2), None)], scales.AUTO, False,
     (1.05, 2), (0.9, 2.1)),
    # Of a few values none is dropped (but for the warm-up, here the first).
    ([([0, 5, 10, 15], [9, 0.05, 0.07, 0.06], None)], scales.AUTO, False,
     (0.05, 0.07), (0.04, 0.08)),
    # The smoothed curve stays in view, and so does where the run is now (its last value).
    ([(X, ramp(1000, 0, 1), ramp(999, 0, 1) + [1.5])], scales.AUTO, False, (0.05, 1.5),
     (-0.1, 1.6)),
    ([(X, [1.0] * 999 + [5.0], None)], scales.AUTO, False, (1, 5), (0.7, 5.3)),
    # Several curves (several runs): the range covers each one's bulk.
    ([(X, ramp(1000, 0, 1), None), (X, ramp(1000, 10, 11), None)],
     scales.AUTO, False, (0.05, 11), (-0.6, 11.6)),
    # NaN and infinities are no part of it.
    ([(X[:5], [NAN, 2.0, INF, 3.0, -INF], None)], scales.AUTO, False,
     (2, 3), (1.9, 3.1)),
    # On a log axis, in decades; what is <= 0 is not on the axis.
    ([(X[:5], [5, 1e-3, 0.0, 10.0, 1], None)], scales.AUTO, True,
     (1e-3, 10), (10 ** -3.5, 10 ** 1.5)),
], ids=['spikes', 'spikes, full', 'warm-up', 'a few values', 'smoothed', 'last value',
        'two runs', 'not finite', 'log axis'])
def test_the_auto_range_holds_the_bulk_and_what_must_stay_in_view(series, limit, logy, inside,
                                                                   outer):
    low, high = scales.y_range(series, limit, logy)
    assert outer[0] <= low <= inside[0] and inside[1] <= high <= outer[1], (low, high)


@pytest.mark.parametrize('limit, expected', [
    (scales.Limit('fixed', 0.0, 2.0), (0.0, 2.0)),
    (scales.Limit('fixed', None, 2.0), (0.95, 2.0)),
    (scales.Limit('fixed', 0.5, None), (0.5, 1.05)),
])
def test_fixed_bounds_and_a_side_left_to_auto(limit, expected):
    npt.assert_allclose(scales.y_range([(X, SPIKED, None)], limit), expected)


def test_nothing_to_fit_is_left_to_matplotlib():
    assert scales.y_range([([0, 1], [NAN, INF], None)], scales.AUTO) is None
    assert scales.y_range([([0, 1], [-1.0, 0.0], None)], scales.AUTO, logy=True) is None


@pytest.mark.parametrize('argv, expected', [
    ([], {}),
    (['--ylim', 'full'], {None: scales.Limit('full')}),
    (['--ylim', 'loss=0:1.5', '--ylim', 'accuracy=0.9:'],
     {'loss': scales.Limit('fixed', 0.0, 1.5), 'accuracy': scales.Limit('fixed', 0.9, None)}),
    (['--ylim', ':2', '--ylim', 'loss=AUTO'],
     {None: scales.Limit('fixed', None, 2.0), 'loss': scales.AUTO}),
])
def test_ylim_is_given_for_one_panel_or_for_all(argv, expected):
    args = parse_args(['train.log'] + argv)
    assert dict(args.ylim) == expected


@pytest.mark.parametrize('text', ['1:0', '2:2', 'wide', '=auto', 'a:b', 'nan:1', '0:inf'])
def test_a_ylim_that_is_none_of_the_forms_is_a_usage_error(capsys, text):
    with pytest.raises(SystemExit) as exited:
        parse_args(['train.log', '--ylim', text])
    assert exited.value.code == 2
    assert 'argument --ylim: %r is not [PANEL=]auto, full or LO:HI' % text in (
        capsys.readouterr()[1])


# A run whose learning rate falls a hundredfold (its lr panel has a log axis) and that has
# no test net (no accuracy panel).
DECAYING_LR = ''.join(
    ['I0415 10:00:00.000000  1 solver.cpp:32] Initializing solver from parameters:\n',
     'I0415 10:00:00.000000  1 solver.cpp:250] Solving Net\n'] +
    ['I0415 10:%02d:00.000000  1 solver.cpp:214] Iteration %d, loss = %g\n'
     'I0415 10:%02d:00.000000  1 solver.cpp:229]     Train net output #0: loss = %g\n'
     'I0415 10:%02d:00.000000  1 solver.cpp:486] Iteration %d, lr = %g\n'
     % (n, 100 * n, 2.0 / (n + 1), n, 2.0 / (n + 1), n, 100 * n, 0.01 / 10 ** n)
     for n in range(3)])
LOG_AXIS = 'panel has a log axis, where no bound at or below 0 can be'


@pytest.mark.parametrize('argv, code, line', [
    (['--ylim', 'lr=0:1'], 2, 'python -m log: error: argument --ylim: lr=0:1: the lr ' + LOG_AXIS),
    (['--ylim', 'lr=:0'], 2, 'python -m log: error: argument --ylim: lr=:0: the lr ' + LOG_AXIS),
    (['--logy', '--ylim', 'loss=0:3'], 2,
     'python -m log: error: argument --ylim: loss=0:3: the loss ' + LOG_AXIS),
    # For every panel: a log panel that it cannot apply to keeps its own range.
    (['--ylim', '0:1'], 0, None),
    (['--ylim', 'lr=1e-5:1'], 0, None),
    (['--ylim', 'accuracy=0:1'], 0,
     'trendchart: warning: --ylim accuracy=0:1: no run has a panel accuracy'),
    (['--ylim', 'score=full'], 0, 'trendchart: warning: --ylim score=full: no run has a panel '
                                  'score'),
])
def test_a_ylim_that_cannot_apply_is_a_usage_error_and_one_for_no_panel_a_warning(
        tmpdir, argv, code, line):
    tmpdir.join('decay.log').write(DECAYING_LR)
    status, out, err = python_m_log(tmpdir, ['decay.log', '--no-show', '--output', 'out.png',
                                             '--size', '4x3'] + argv)
    assert status == code
    assert err.splitlines()[-1:] == ([line] if line else []), err
    assert 'Warning' not in err and 'Traceback' not in err
    assert tmpdir.join('out.png').exists() == (code == 0)


def bulk_share(ax, low_q, high_q):
    """How much of the panel's height the values between the two percentiles fill."""
    values = np.concatenate(whole_data(ax))
    values = values[np.isfinite(values)]
    low, high = np.percentile(values, [low_q, high_q])
    bottom, top = ax.get_ylim()
    return (min(high, top) - max(low, bottom)) / (top - bottom)


@pytest.mark.parametrize('log_name', ['detector-b.train.csv', 'detector-e-altopt.train.csv',
                                      'classifier-b.raw.log'])
def test_the_bulk_of_each_panel_fills_its_height_and_the_rest_is_marked(log_name):
    fig = drawn(fixture_path('real', log_name))
    for ax in fig.axes:
        if ax.get_ylabel() == 'lr':
            continue  # set, not measured: drawn whole
        assert bulk_share(ax, 1, 99) >= 0.7 and bulk_share(ax, 5, 95) >= 0.35, ax.get_ylabel()
        bottom, top = ax.get_ylim()
        for line in ax.get_lines():
            if line.get_gid() == 'off-scale' or line.get_label().startswith('_'):
                continue
            _, x, y = decimate.full_of(ax).lines[id(line)]
            with np.errstate(invalid='ignore'):
                above, below = set(x[y > top]), set(x[y < bottom])
            marks = dict((m.get_marker(), set(m.get_xdata())) for m in ax.get_lines()
                         if m.get_gid() == 'off-scale' and m.get_color() == line.get_color())
            # Nothing outside the range goes unmarked, and no mark stands for nothing.
            assert (marks.get('^', set()), marks.get('v', set())) == (above, below), (
                line.get_label())
    if log_name == 'classifier-b.raw.log':
        # The warm-up: the first test's loss of 10 and accuracy of 0.08, marked at the edge.
        assert panel(fig, 'accuracy').get_ylim()[0] > 0.9


def test_full_and_fixed_ranges_on_the_chart():
    log = fixture_path('real', 'classifier-b.raw.log')
    full = drawn(log, ylim={None: scales.Limit('full')})
    for ax in full.axes[:2]:
        values = np.concatenate(whole_data(ax))
        bottom, top = ax.get_ylim()
        assert bottom < np.nanmin(values) and np.nanmax(values) < top
    fixed = drawn(log, ylim={'score': scales.Limit('fixed', 0.5, 1.0)})
    assert panel(fixed, 'accuracy').get_ylim() == (0.5, 1.0)
    assert panel(fixed, 'loss').get_ylim() == panel(drawn(log), 'loss').get_ylim()


# --- stages -----------------------------------------------------------------------------------

@pytest.fixture
def two_stages(tmpdir):
    return write(tmpdir.join('train.csv'), TRAIN_CAPTION,
                 '0,0,0.1,1.0,2.0,,', '100,1,0.1,0.9,1.8,,', '200,2,0.1,0.8,1.6,,',
                 '0,3,0.1,0.7,1.4,,', '50,4,0.1,0.6,1.2,,')


def lines_by_label(ax):
    return dict((line.get_label(), line) for line in ax.get_lines()
                if not line.get_label().startswith('_'))


@pytest.mark.parametrize('placement, second_x, boundaries, xlabel', [
    ('after', [200, 250], [200], 'iteration (stages one after another)'),
    ('overlay', [0, 50], [], 'iteration'),
])
def test_a_stage_is_placed_after_the_one_before_unless_overlaid(two_stages, placement,
                                                                 second_x, boundaries, xlabel):
    fig = drawn(two_stages, stages=placement)
    ax = fig.axes[0]
    lines = lines_by_label(ax)
    first, second = lines['train_bbox_loss, stage 1'], lines['train_bbox_loss, stage 2']
    npt.assert_array_equal(first.get_xdata(), [0, 100, 200])
    npt.assert_array_equal(second.get_xdata(), second_x)
    # Each stage in a shade of its own of the series' colour, named in the legend.
    assert first.get_color() == chart.COLOURS['bbox_loss'] != second.get_color()
    assert [t.get_text() for t in fig.legends[0].get_texts()][:2] == [
        'train_bbox_loss, stage 1', 'train_bbox_loss, stage 2']
    marked = [line.get_xdata()[0] for line in ax.get_lines()
              if line.get_linestyle() == '--' and line.get_label().startswith('_')]
    assert marked == boundaries and fig.axes[-1].get_xlabel() == xlabel


def test_stage_offsets_and_shades():
    plan = stages.plan([([0, 10, 20, 0, 5, 0, 7], stages.by_falls([0, 10, 20, 0, 5, 0, 7]))])
    assert stages.offsets(plan.stages, 'after') == [0, 20, 25]
    assert stages.offsets(plan.stages, 'overlay') == [0, 0, 0]
    assert stages.boundaries(plan.stages, 'after') == [20, 25]
    shades = set(stage_look.shade('#1f77b4', k) for k in range(4))
    assert len(shades) == 4


# --- layout -----------------------------------------------------------------------------------

def panel_boxes(fig):
    renderer = layout.renderer_of(fig)
    fig.draw(renderer)
    return renderer, [ax.get_window_extent(renderer) for ax in fig.axes]


@pytest.mark.parametrize('log_name, size', [
    ('detector-b.train.csv', (5.0, 3.5)), ('detector-e-altopt.train.csv', (5.0, 3.5)),
    ('detector-b.train.csv', (10.0, 7.0)),
])
def test_the_legend_lies_below_the_panels_which_keep_the_width(log_name, size):
    fig = drawn(fixture_path('real', log_name), size=size)
    renderer, panels = panel_boxes(fig)
    width = fig.bbox.width
    assert all(box.width >= 0.7 * width for box in panels), [b.width / width for b in panels]
    legend = fig.legends[0].get_window_extent(renderer)
    lowest = fig.axes[-1].get_tightbbox(renderer)
    assert legend.y1 <= lowest.y0 and legend.x0 >= 0 and legend.x1 <= width


def test_the_panels_stay_put_when_a_mark_first_appears(tmpdir):
    lines = ['%d,%d,0.1,%g,%g,%g,%g' % (20 * n, n, 1.0 / (n + 1), 0.5, 0.3, 0.2)
             for n in range(40)]
    path = tmpdir.join('train.csv')
    write(path, TRAIN_CAPTION, *lines)
    fig = drawn(str(path))
    before = [ax.get_position().bounds for ax in fig.axes]
    lines[20] = lines[20].replace(',0.3,', ',nan,')  # a gap: a new legend entry
    write(path, TRAIN_CAPTION, *lines)
    drawn(str(path), fig=fig)
    assert 'no value (a gap)' in [t.get_text() for t in fig.legends[0].get_texts()]
    npt.assert_allclose([ax.get_position().bounds for ax in fig.axes], before)


def test_every_smoothed_line_is_drawn_over_every_raw_line():
    fig = drawn(fixture_path('real', 'detector-b.train.csv'), smooth=0.9)
    ax = fig.axes[0]
    order = sorted(enumerate(ax.get_lines()), key=lambda pair: (pair[1].get_zorder(), pair[0]))
    kinds = [('raw' if line.get_alpha() == artists.RAW_ALPHA else 'smoothed')
             for _, line in order if line.get_linestyle() == '-']
    assert kinds == sorted(kinds) and kinds.count('smoothed') == 4  # every raw one first
    # ... each in its legend entry's colour.
    legend = fig.legends[0]
    handles = getattr(legend, 'legend_handles', None) or legend.legendHandles
    for handle, text in zip(handles, legend.get_texts()):
        if text.get_text().startswith('train_'):
            assert handle.get_color() == lines_by_label(ax)[text.get_text()].get_color()


def test_on_a_log_axis_a_gap_and_a_value_at_or_below_0_are_marked_apart(tmpdir):
    path = write(tmpdir.join('train.csv'), TRAIN_CAPTION, '0,0,0.1,1,1,1,1',
                 '20,1,0.1,0,nan,1,1', '40,2,0.1,1,1,1,1')
    fig = drawn(path, logy=True)
    ax = fig.axes[0]
    renderer = layout.renderer_of(fig)
    fig.draw(renderer)
    spots = dict((line.get_marker(), line.get_transform().transform(
        np.column_stack([line.get_xdata(), line.get_ydata()]))[0])
        for line in ax.get_lines() if line.get_gid() == 'off-scale' and line.get_visible())
    assert sorted(spots) == ['v', '|']
    apart = abs(spots['v'][1] - spots['|'][1])
    assert apart * 72.0 / fig.dpi >= 7  # at least a mark's size between them, in points


# --- new data ---------------------------------------------------------------------------------

def growing(tmpdir, records):
    path = tmpdir.join('train.csv')
    write(path, TRAIN_CAPTION, *['%d,%d,0.1,%g,%g,,' % (20 * n, n, 1.0 + n, 2.0) for n in
                                 range(records)])
    return str(path)


def test_new_data_is_taken_by_the_drawn_artists_and_a_zoom_stays(tmpdir):
    fig = drawn(growing(tmpdir, 10))
    ax = fig.axes[0]
    line = lines_by_label(ax)['train_bbox_loss']
    ax.set_xlim(20, 60)
    ax.set_ylim(2, 4)  # the user's zoom
    drawn(growing(tmpdir, 20), fig=fig)
    assert fig.axes[0] is ax and lines_by_label(ax)['train_bbox_loss'] is line
    assert len(line.get_xdata()) == 20
    assert (ax.get_xlim(), ax.get_ylim()) == ((20, 60), (2, 4))
    # Back to the view as drawn (the home button): the next data sets the range again.
    home = fig._trendchart_drawn.set_views[0]
    ax.set_xlim(*home[0])
    ax.set_ylim(*home[1])
    drawn(growing(tmpdir, 30), fig=fig)
    assert ax.get_xlim()[1] > 29 * 20 and ax.get_ylim()[1] > 30
    # A new curve is a new chart; the user's view of the panel still stays.
    ax.set_ylim(2, 4)
    path = growing(tmpdir, 30)
    with open(path, 'a') as log:
        log.write('600,30,0.1,31,2,0.5,\n')
    drawn(path, fig=fig)
    assert fig.axes[0] is not ax and fig.axes[0].get_ylim() == (2, 4)
    assert 'train_rpn_cls_loss' in lines_by_label(fig.axes[0])


# --- long curves ------------------------------------------------------------------------------

@pytest.mark.parametrize('n, columns', [(100000, 300), (5000, 700), (12345, 1)])
def test_a_long_curve_is_cut_down_keeping_every_extreme_and_break(n, columns):
    rng = np.random.RandomState(n)
    x = np.arange(n, dtype=float)
    y = rng.standard_normal(n)
    y[rng.randint(0, n, 40)] = np.nan
    y[rng.randint(0, n, 10)] *= 50
    index = decimate.kept(x, y, columns, 0, n)
    assert len(index) <= max(5 * columns + 2 * 40 + 2, 2) or n <= 8 * columns
    kept = set(index)
    edges = np.linspace(0, n, columns + 1)
    for low, high in zip(edges[:-1], edges[1:]):
        part = np.flatnonzero((x >= low) & (x < high) & np.isfinite(y))
        if len(part):
            assert {part[0], part[-1], part[np.argmin(y[part])],
                    part[np.argmax(y[part])]} <= kept
    breaks = np.flatnonzero(np.isnan(y) & ~np.isnan(np.concatenate(([0.0], y[:-1]))))
    assert set(breaks) <= kept and {0, n - 1} <= kept
    if n <= decimate.POINTS_PER_COLUMN * columns:
        assert len(index) == n


def test_a_chart_of_many_records_draws_what_its_pixels_show(tmpdir):
    n = 50000
    values = np.abs(np.sin(np.arange(n) / 500.0)) + 0.01
    values[31234] = 9.0
    path = tmpdir.join('train.csv')
    path.write(TRAIN_CAPTION + '\n' + ''.join('%d,0,0.1,%r,1,1,1\n' % (i, float(v))
                                              for i, v in enumerate(values)))
    fig = drawn(str(path), ylim={None: scales.Limit('full')})
    ax = fig.axes[0]
    line = lines_by_label(ax)['train_bbox_loss']
    assert len(line.get_xdata()) <= 4 * ax.bbox.width + 2
    assert 31234 in line.get_xdata() and line.get_ydata().max() == 9.0
    ax.set_xlim(1000, 2000)  # a zoom draws the detail of what is in view
    assert set(range(1000, 2001)) <= set(line.get_xdata())
