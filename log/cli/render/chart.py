"""The run chart drawn into a figure: every series of every run that holds data, in a panel
for its kind (losses, scores, the learning rate; a series far narrower than the rest of its
kind in a panel of its own, panel_rule.py) or one small panel per series, each panel's y
range fitted to the bulk of its values (scales.py), a run's stages one after another
(stages.py), gaps as gaps, what lies beyond the range as marks at the panel's edge, a title
band naming the runs and where each stands (with many runs, a runs table beside the panels),
the legend below the panels. A figure drawn again keeps its artists, which take the new data
(a zoom of the user's stays), each curve cut down to the panel's pixels (decimate.py).

Unlike the module's own chart (log.trendchart.show_logs, whose layout is fixed), this one
draws every record of the test log and the last record of each log. One run keeps a colour
per series; several runs keep a colour per run and a line style per series (colours.py).
"""

from log.cli.model import clock
from log.cli.render.colours import (COLOURS, FIXED_COLOURS, PALETTE, STYLES,  # noqa: F401
                                    run_colours, series_colours)
from log.cli.render.drawn import Drawn, is_flat, is_logy, limit_of, spans_decades  # noqa: F401
from log.cli.render.titles import title_band
from log.cli.render import panel_rule
from log.cli.render import runs_table
from log.cli.render import scales
from log.cli.model import stages
from log.cli.render import stage_look
from log.cli.model.series import LOSS, OTHER, RATE, SCORE
from log.cli.render.smoothing import run_weights, smoothed

SIZE = (10.0, 7.0)  # inches
DPI = 100
# The panels, top to bottom: (kind, y label, height ratio, the live page's title).
PANELS = ((LOSS, 'loss', 3, 'losses'), (SCORE, 'score', 2, 'scores'),
          (OTHER, 'other', 1.5, 'times, memory, epoch'), (RATE, 'lr', 1.5, 'learning rate'))
FLAT_RATIO = 0.6  # the height ratio of a learning rate that never changes
PANEL_MODES = ('kind', 'series')  # what --panels takes


class Options(object):
    """How the run chart is drawn: the command line's options, and the title. ylim maps a
    panel's kind (None: every panel) to its scales.Limit; stages is how a run's stages are
    placed on the iteration axis (stages.PLACEMENTS); panels one of PANEL_MODES; series the
    compiled patterns of --series (none: every series); highlight the labels of the runs
    drawn over the others."""

    def __init__(self, scale=1, smooth=None, logy=False, size=SIZE, dpi=DPI, title='',
                 x='iteration', ylim=None, stages='after', panels='kind', series=(),
                 highlight=()):
        self.scale = scale
        self.x = x
        self.smooth = smooth
        self.logy = logy
        self.size = size
        self.dpi = dpi
        self.title = title
        self.ylim = dict(ylim or {})
        self.drawn_panel_names = set()  # as the last draw left them
        self.stages = stages
        self.panels = panels
        self.series = list(series)
        self.highlight = list(highlight)


class Curve(object):
    """One series of a run in one stage, as drawn: x on the axis, the raw y and the y shown
    (smoothed or raw), its colour (the stage's shade) and line style; key: the series' (table,
    name); emphasis: None, or True (a run highlighted) or False (another run)."""

    def __init__(self, label, colour, x, y, shown, stage, style='-', smoothed=False,
                 series=None, key=None, emphasis=None):
        self.label = label
        self.series = series or label
        self.colour = colour
        self.x, self.y, self.shown = x, y, shown
        self.stage = stage
        self.style = style
        self.smoothed = smoothed
        self.key = key
        self.emphasis = emphasis
        self.name = self.series  # the series' own name, without its run's


def thinned_rows(count, scale):
    """Every scale-th record and always the last one."""
    keep = list(range(0, count, scale))
    if keep and keep[-1] != count - 1:
        keep.append(count - 1)
    return keep


def series_curves(label, colour, style, x, s, options, run_stages, smoothable, weight=None):
    """The curves of one series: one for each stage in which it holds a value, smoothed
    within its stage (at weight, by default --smooth's). On the iteration axis a stage is
    moved by its offset."""
    import numpy as np
    x = np.asarray(x, dtype=float)
    y, stage_of = s.values, s.stage
    smooth = smoothable and options.smooth is not None
    shown = y
    if smooth:
        weight = options.smooth if weight is None else weight
        shown = np.concatenate([smoothed(y[first:end], weight)
                                for _, first, end in stages.pieces(stage_of)] or [y])
    if s.thinned and options.scale > 1 and len(x) > 1:
        keep = thinned_rows(len(x), options.scale)
        x, y, shown, stage_of = x[keep], y[keep], shown[keep], stage_of[keep]
    if options.x == 'iteration':
        x = x + np.asarray(stages.offsets(run_stages, options.stages) or [0.0])[stage_of]
    found = []
    for k, first, end in stages.pieces(stage_of):
        part = y[first:end]
        # A table's empty stretch is no curve; a printed nan is a gap, marked as one.
        if not len(part) or s.counts_cells and np.all(np.isnan(part)):
            continue
        found.append(Curve(stage_look.label(label, run_stages[k].name, len(run_stages)),
                           stage_look.shade(colour, k), x[first:end], part, shown[first:end],
                           k, style, smooth, label, s.key))
    return found


def distinct(series):
    """[(series, [the series it draws too])]: a series that holds the first records of
    another of its kind (all but at most SAME_SHORTER of them: the solver's loss of a net of
    one loss is printed once more at the end), with the same values to SAME_WITHIN of that
    one's range (drawn on the same pixels: the two print their floats apart), is drawn once
    by the longer, under both names."""
    found, first_of = [], {}
    for s in series:
        bucket = first_of.setdefault((s.kind, s.iters[:1].tobytes(), s.stage[:1].tobytes()), [])
        for k in bucket:
            main, others = found[k]
            if drawn_by(s, main):
                others.append(s)
                break
            if drawn_by(main, s):
                found[k] = (s, [main] + others)
                break
        else:
            bucket.append(len(found))
            found.append((s, []))
    return found


SAME_SHORTER = 0.01  # of the longer one's records, and one at least
SAME_WITHIN = 1e-4  # of the longer one's range


def drawn_by(s, longer):
    """Whether the curve of `longer` draws every record of s (see distinct)."""
    import numpy as np
    count, more = len(s.values), len(longer.values)
    if count < 2 or not 0 <= more - count <= max(1, int(SAME_SHORTER * more)) or \
            longer.iters[:count].tobytes() != s.iters.tobytes() or \
            longer.stage[:count].tobytes() != s.stage.tobytes():
        return False
    mine, theirs = s.values, longer.values[:count]
    finite = np.isfinite(theirs)
    if not np.array_equal(finite, np.isfinite(mine)) or not np.array_equal(
            theirs[~finite & ~np.isnan(theirs)], mine[~finite & ~np.isnan(mine)]):
        return False
    values = longer.values[np.isfinite(longer.values)]
    span = values.max() - values.min() if len(values) else 0.0
    return bool(np.all(np.abs(theirs[finite] - mine[finite]) <= SAME_WITHIN * span))


def series_weights(run, options):
    """{series key: its smoothing weight}: the run's series smoothed over the same span of
    iterations (smoothing.run_weights), whichever of them are drawn."""
    if options.smooth is None:
        return {}
    smoothable = [s for s in run.series if s.kind != RATE]
    return dict(zip((s.key for s in smoothable),
                    run_weights(options.smooth, [s.iters for s in smoothable])))


def selected(s, patterns):
    """--series: the series whose name or label a pattern finds (every one unless given)."""
    return not patterns or any(p.search(s.label) or p.search(s.name) for p in patterns)


def curves(runs, options, twins=True):
    """({kind: [Curve]}, the stage boundaries on the axis, the legend's (handles, labels) of
    runs and line styles when there are several runs) of the runs (model.run.Run): a curve
    for each series that holds data, in each stage where it does (twins: a series identical
    to another drawn once, see distinct)."""
    several = len(runs) > 1
    by_series = options.panels == 'series'
    panels = dict((kind, []) for kind, _, _, _ in PANELS)
    styles = {}  # series key: its line style, in the order first drawn
    boundaries = set()
    colours_of_runs = run_colours(len(runs))
    for number, run in enumerate(runs):
        colours = series_colours(run.series)
        if options.x == 'iteration':
            boundaries.update(stages.boundaries(run.stages, options.stages))
        emphasis = (run.label in options.highlight) if options.highlight else None
        weights = series_weights(run, options)
        # Twins among the series chosen: one that --series leaves out draws none it repeats.
        chosen = [s for s in run.series if selected(s, options.series)]
        for s, same in distinct(chosen) if twins else [(s, []) for s in chosen]:
            x = clock.x_values(s, options.x, run.start)
            if x is None or not s.has_values():
                continue
            name = ' = '.join([s.label] + [other.label for other in same])
            if several:
                if s.key not in styles:  # styles counted per panel: fewer repeat
                    taken = sum(1 for entry in styles.values() if entry[1].kind == s.kind)
                    styles[s.key] = (STYLES[taken % len(STYLES)] if not by_series else '-',
                                     s, len(styles), name)
                style = styles[s.key][0]
                colour, label = colours_of_runs[number], '%s: %s' % (run.label, name)
            else:
                style, colour, label = '-', colours[s.key], name
            # A learning rate is set, not measured: it is drawn as it is, never smoothed.
            found = series_curves(label, colour, style, x, s, options, run.stages,
                                  s.kind != RATE, weights.get(s.key))
            for curve in found:
                curve.emphasis, curve.name = emphasis, name
            panels[s.kind] += found
    entries = several_legend(runs, styles, colours_of_runs, by_series) if several else None
    return panels, sorted(boundaries), entries


def several_legend(runs, styles, colours, by_series):
    """A colour per run (unless the runs table names them), then a line style per series,
    panel by panel (unless each has a panel of its own)."""
    from matplotlib.lines import Line2D
    handles, labels = [], []
    if not runs_table.shown_for(runs):
        handles = [Line2D([], [], color=colour, linewidth=2.5) for colour in colours]
        labels = [run.label for run in runs]
    if by_series:
        return handles, labels
    kinds = [kind for kind, _, _, _ in PANELS]
    for style, s, _, name in sorted(styles.values(), key=lambda entry: (
            kinds.index(entry[1].kind), entry[2])):
        handles.append(Line2D([], [], color='0.3', linestyle=style, linewidth=1.5))
        labels.append(name)
    return handles, labels


def new_figure(options, window=True):
    """A figure for a window (pyplot's), or one only written as an image: that needs no
    pyplot, whose import is a third of matplotlib's."""
    if window:
        import matplotlib.pyplot as plt
        return plt.figure(figsize=options.size, dpi=options.dpi)
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure
    fig = Figure(figsize=options.size, dpi=options.dpi)
    FigureCanvasAgg(fig)
    return fig


class Panel(object):
    """One panel to draw: its kind, name (its y label, or the series' label in a panel of
    its own, which --ylim NAME=... finds too), height ratio and curves; key tells it from
    the other panels of its kind."""

    def __init__(self, kind, name, ratio, found, key=None, title=None):
        self.kind, self.name, self.ratio, self.curves = kind, name, ratio, found
        self.key = key or name
        self.title = title  # drawn above a panel of the grid


def by_key(found):
    """The curves grouped by series, in the order first drawn."""
    groups, order = {}, []
    for curve in found:
        if curve.key not in groups:
            order.append(curve.key)
            groups[curve.key] = []
        groups[curve.key].append(curve)
    return [(key, groups[key]) for key in order]


def kind_panels(kind, name, ratio, found, runs, options, room):
    """The panels of one kind: one, or those of panel_rule.split when its range is auto,
    `room` more at most."""
    panel = Panel(kind, panel_label(kind, name, runs), ratio, found)
    if kind == RATE:
        if is_flat(found):
            panel.ratio = FLAT_RATIO
        return [panel]
    logy = is_logy(panel, options)
    if limit_of(panel, options, logy).mode != 'auto' or room < 1:
        return [panel]
    groups = by_key(found)
    # The line read is the one shown: a smoothed curve's trend, not its raw noise.
    bulks = [(key, scales.bulk_range([(c.x, c.shown, None) for c in group], logy)
              if panel_rule.has_bulk([c.shown for c in group]) else None)
             for key, group in groups]
    split = panel_rule.split(bulks, room + 1)
    if len(split) == 1:
        return [panel]
    curves_of = dict(groups)
    return [Panel(kind, panel.name, ratio, [c for key in keys for c in curves_of[key]],
                  key='%s %d' % (panel.name, number + 1) if number else panel.name)
            for number, keys in enumerate(split)]


def series_panels(found):
    """A small panel per series, losses first, then scores, the learning rate last."""
    panels = []
    for kind, name, _, _ in PANELS:
        for key, group in by_key(found[kind]):
            label = group[0].name
            panels.append(Panel(kind, label, 1, group, key=label, title=label))
    return panels


def panels_of(runs, options, split=True, twins=True):
    """(the panels, the stage boundaries, the legend's entries of several runs); split: a
    series far narrower than its kind's others in a panel of its own (panel_rule.py)."""
    found, boundaries, entries = curves(runs, options, twins)
    if not found[LOSS] and not found[SCORE]:  # a learning rate alone says nothing of a run
        if options.series:
            raise ValueError('no loss or score to draw matches --series %s'
                             % ' '.join(p.pattern for p in options.series))
        raise ValueError('no values to draw: every loss and accuracy cell is empty')
    if options.panels == 'series':
        return series_panels(found), boundaries, entries
    panels = []
    room = panel_rule.room(options.size[1], sum(1 for kind, _, _, _ in PANELS if found[kind])) \
        if split else 0
    for kind, name, ratio, _ in PANELS:
        if found[kind]:
            made = kind_panels(kind, name, ratio, found[kind], runs, options, room)
            room -= len(made) - 1
            panels += made
    return panels, boundaries, entries


def draw(fig, runs, options):
    """Draws the runs (model.run.Run) into fig, a panel for each kind of series. A figure
    that holds a chart of the same curves keeps its artists, which take the new data (a
    zoom or pan of the user's stays); any other is cleared first. Fails with ValueError
    when nothing is left to draw."""
    panels, boundaries, entries = panels_of(runs, options)
    # What a --ylim may name: each panel drawn by its kind and its name.
    options.drawn_panel_names = set(key for panel in panels for key in (panel.kind, panel.name))
    table = runs if runs_table.shown_for(runs) else None
    title = title_band(options.title, runs, table is not None)
    shown = getattr(fig, '_trendchart_drawn', None)
    views = shown.user_views() if shown is not None else {}
    if shown is not None and shown.update(panels, boundaries, entries, title, options, views,
                                          table):
        return shown.axes
    fig.clf()
    fig._trendchart_layout = None
    fig._trendchart_drawn = Drawn(fig, panels, boundaries, entries, title, options, views,
                                  table)
    return fig._trendchart_drawn.axes


def panel_label(kind, name, runs):
    """A score or other panel whose series all print one name is named by it (accuracy,
    memory): a panel of one series has no legend entry to name it."""
    if kind in (SCORE, OTHER):
        names = set(s.name for run in runs for s in run.series if s.kind == kind)
        if len(names) == 1:
            return names.pop()
    return name


