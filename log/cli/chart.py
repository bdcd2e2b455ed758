"""The run chart drawn into a figure: every series of every run that holds data, in a panel
for its kind (losses, scores, the learning rate), gaps as gaps, infinities as marks at the
panel's edge, a title band naming the runs and where each stands.

Unlike the module's own chart (log.trendchart.show_logs, whose layout is fixed), this one
draws every record of the test log and the last record of each log. One run keeps a colour
per series; several runs keep a colour per run and a line style per series.
"""
import os

from log.cli import clock, layout
from log.cli.series import LOSS, RATE, SCORE
from log.cli.smoothing import smoothed
from log.cli.tables import TRAIN

# matplotlib's default colours, fixed per curve so a curve keeps its colour while others
# come and go (bbox and cls loss as in the module's chart, test values green); a series of
# another name takes the first colour of PALETTE that no series of its run holds.
COLOURS = {'bbox_loss': '#1f77b4', 'cls_loss': '#ff7f0e', 'rpn_cls_loss': '#d62728',
           'rpn_loss_bbox': '#9467bd', 'loss': '#2ca02c', 'accuracy': '#2ca02c'}
FIXED_COLOURS = dict([(('train', name), COLOURS[name]) for name in TRAIN.outputs]
                     + [(('test', 'loss'), COLOURS['loss']),
                        (('test', 'accuracy'), COLOURS['accuracy'])])
PALETTE = ('#1f77b4', '#ff7f0e', '#2ca02c', '#d62728', '#9467bd', '#8c564b', '#e377c2',
           '#7f7f7f', '#bcbd22', '#17becf')
# With several runs, a run is a colour of PALETTE and a series a line style, the same in
# every run (the styles of each panel counted from the first).
STYLES = ('-', '--', ':', '-.', (0, (5, 1, 1, 1, 1, 1)), (0, (1, 3)), (0, (8, 2)),
          (0, (3, 1, 1, 1, 1, 1, 1, 1)))
RAW_ALPHA = 0.25  # the raw curve behind a smoothed one
SIZE = (10.0, 7.0)  # inches
DPI = 100
# The panels, top to bottom: (kind, y label, height ratio).
PANELS = ((LOSS, 'loss', 3), (SCORE, 'score', 2), (RATE, 'lr', 1.5))
THINNED_TABLES = ('train', 'solver')  # --scale thins these; a test record is always drawn


class Options(object):
    """How the run chart is drawn: the command line's options, and the title."""

    def __init__(self, scale=1, smooth=None, logy=False, size=SIZE, dpi=DPI, title='',
                 x='iteration'):
        self.scale = scale
        self.x = x
        self.smooth = smooth
        self.logy = logy
        self.size = size
        self.dpi = dpi
        self.title = title


class Curve(object):
    """One curve as drawn: x, the raw y and the y shown (smoothed or raw), its colour and
    line style. iters (x by default) tell where the count starts again."""

    def __init__(self, label, colour, x, y, options, thinned, iters=None, style='-',
                 smoothable=True):
        import numpy as np
        x = np.asarray(x, dtype=float)
        y = np.asarray(y, dtype=float)
        iters = x if iters is None else np.asarray(iters, dtype=float)
        self.smoothed = smoothable and options.smooth is not None
        shown = np.asarray(smoothed(y, options.smooth)) if self.smoothed else y
        if thinned and options.scale > 1 and len(x) > 1:
            keep = list(range(0, len(x), options.scale))
            if keep[-1] != len(x) - 1:
                keep.append(len(x) - 1)
            x, y, shown, iters = x[keep], y[keep], shown[keep], iters[keep]
        # Where the iteration count starts again (a new stage), the line breaks.
        restarts = np.nonzero(np.diff(iters) < 0)[0] + 1
        self.x, self.y, self.shown = [np.insert(a, restarts, np.nan) for a in (x, y, shown)]
        self.label = label
        self.colour = colour
        self.style = style


def series_colours(series):
    """One run's colours, by series: the fixed ones, then the palette in order."""
    colours = dict((s.key, FIXED_COLOURS[s.key]) for s in series if s.key in FIXED_COLOURS)
    free = [c for c in PALETTE if c not in colours.values()]
    for s in series:
        if s.key not in colours:
            colours[s.key] = free.pop(0) if free else PALETTE[len(colours) % len(PALETTE)]
    return colours


def curves(runs, options):
    """{kind: [Curve]} of the runs (runs.RunView), each curve a series that holds data, and
    the legend's (handles, labels) of runs and line styles when there are several runs."""
    several = len(runs) > 1
    panels = dict((kind, []) for kind, _, _ in PANELS)
    styles = {}  # series key: its line style, in the order first drawn
    for number, run in enumerate(runs):
        colours = series_colours(run.series)
        for s in run.series:
            x = clock.x_values(s, options.x, run.start)
            if x is None or not s.has_values():
                continue
            if several:
                if s.key not in styles:  # styles counted per panel: fewer repeat
                    taken = sum(1 for entry in styles.values() if entry[1].kind == s.kind)
                    styles[s.key] = STYLES[taken % len(STYLES)], s, len(styles)
                style = styles[s.key][0]
                colour, label = PALETTE[number % len(PALETTE)], '%s: %s' % (run.label, s.label)
            else:
                style, colour, label = '-', colours[s.key], s.label
            # A learning rate is set, not measured: it is drawn as it is, never smoothed.
            panels[s.kind].append(Curve(label, colour, x, s.values, options,
                                        s.table in THINNED_TABLES, s.iters, style,
                                        smoothable=s.kind != RATE))
    return panels, several_legend(runs, styles) if several else None


def several_legend(runs, styles):
    """A colour per run, then a line style per series, panel by panel."""
    from matplotlib.lines import Line2D
    handles = [Line2D([], [], color=PALETTE[n % len(PALETTE)], linewidth=2.5)
               for n in range(len(runs))]
    labels = [run.label for run in runs]
    kinds = [kind for kind, _, _ in PANELS]
    for style, s, _ in sorted(styles.values(), key=lambda entry: (kinds.index(entry[1].kind),
                                                                  entry[2])):
        handles.append(Line2D([], [], color='0.3', linestyle=style, linewidth=1.5))
        labels.append(s.label)
    return handles, labels


def new_figure(options):
    import matplotlib.pyplot as plt
    return plt.figure(figsize=options.size, dpi=options.dpi)


def draw(fig, runs, options):
    """Draws the runs (runs.RunView) into fig (cleared first), a panel for each kind of
    series. Fails with ValueError when nothing is left to draw."""
    panels, legend_entries = curves(runs, options)
    shown = [(kind, name, ratio) for kind, name, ratio in PANELS if panels[kind]]
    if not panels[LOSS] and not panels[SCORE]:  # a learning rate alone says nothing of a run
        raise ValueError('no values to draw: every loss and accuracy cell is empty')
    fig.clf()
    from matplotlib.gridspec import GridSpec
    grid = GridSpec(len(shown), 1, height_ratios=[ratio for _, _, ratio in shown])
    axes, named = [], []
    for row, (kind, name, _) in enumerate(shown):
        ax = fig.add_subplot(grid[row], sharex=axes[0] if axes else None)
        axes.append(ax)
        logy = options.logy and kind == LOSS or kind == RATE and spans_decades(panels[kind])
        if logy:
            ax.set_yscale('log')
        for curve in panels[kind]:
            draw_curve(ax, curve, options, logy)
        ax.set_ylabel(panel_label(kind, name, runs))
        ax.grid(True, alpha=0.3)
        # A panel of one curve is named by its axis; the losses always have the legend.
        if kind == LOSS or len(panels[kind]) > 1:
            named.append(ax)
    for ax in axes[:-1]:
        for label in ax.get_xticklabels():
            label.set_visible(False)
    if options.x == 'wall':
        # Date ticks set directly: xaxis_date() would go through a units converter, which
        # older pandas registers with a warning.
        from matplotlib import dates
        locator = dates.AutoDateLocator()
        axes[-1].xaxis.set_major_locator(locator)
        axes[-1].xaxis.set_major_formatter(dates.AutoDateFormatter(locator))
    axes[-1].set_xlabel(clock.AXIS_LABELS[options.x])
    title = fig.text(0.01, 0.99, title_band(options.title, runs), ha='left', va='top',
                     fontsize='large')
    legend = figure_legend(fig, axes, named, legend_entries)
    layout.arrange(fig, title, legend)
    return axes


def spans_decades(panel_curves):
    """A learning rate reads well on a log axis once it has fallen tenfold."""
    import numpy as np
    values = np.concatenate([curve.y for curve in panel_curves])
    values = values[np.isfinite(values)]
    return bool(len(values)) and values.min() > 0 and values.max() >= 10 * values.min()


def panel_label(kind, name, runs):
    """The score panel of accuracies alone says so."""
    if kind == SCORE and all(s.name == 'accuracy' for run in runs for s in run.series
                             if s.kind == SCORE):
        return 'accuracy'
    return name


def title_band(title, runs):
    """The title, then where each run stands."""
    if len(runs) == 1:
        lines = [runs[0].progress.words()]
    else:
        lines = ['%s: %s' % (run.label, run.progress.words()) for run in runs]
    return '\n'.join([title] + lines if title else lines)


def draw_curve(ax, curve, options, logy):
    import numpy as np
    from matplotlib.transforms import blended_transform_factory
    def below_scale(values):
        with np.errstate(invalid='ignore'):
            return np.isneginf(values) | (logy & (values <= 0))

    def on_scale(values):
        values = np.array(values, dtype=float)
        values[np.isposinf(values) | below_scale(values)] = np.nan
        return values

    high, low = np.isposinf(curve.y), below_scale(curve.y)
    # A missing value between two values of the curve: a break of a line among thousands of
    # points is too narrow to see, so it is marked too (not the columns' empty stretches
    # before a curve's first value or after its last, nor the breaks at a restart).
    valued = np.nonzero(~np.isnan(curve.y))[0]
    gaps = np.isnan(curve.y) & ~np.isnan(curve.x)
    if len(valued):
        gaps[:valued[0]] = gaps[valued[-1]:] = False

    shown = on_scale(curve.shown)
    if curve.smoothed:
        ax.plot(curve.x, on_scale(curve.y), color=curve.colour, alpha=RAW_ALPHA, linewidth=1,
                linestyle=curve.style)
    ax.plot(curve.x, shown, color=curve.colour, label=curve.label, linewidth=1.5,
            linestyle=curve.style)
    # A point with no drawn neighbour would be drawn as nothing by a line alone.
    finite = ~np.isnan(shown)
    before = np.concatenate(([False], finite[:-1]))
    after = np.concatenate((finite[1:], [False]))
    alone = finite & ~before & ~after
    if alone.any():
        ax.plot(curve.x[alone], shown[alone], linestyle='none', marker='o', markersize=4,
                color=curve.colour)
    edge = blended_transform_factory(ax.transData, ax.transAxes)
    for marked, y, marker in ((high, 1.0, '^'), (low, 0.0, 'v'), (gaps, 0.0, '|')):
        if marked.any():
            ax.plot(curve.x[marked], [y] * int(marked.sum()), transform=edge,
                    linestyle='none', marker=marker, markersize=7, color=curve.colour,
                    clip_on=False, gid='off-scale')


def figure_legend(fig, axes, named, entries=None):
    """The curves of the named panels, or the given entries (runs and line styles), then
    the marks drawn."""
    from matplotlib.lines import Line2D
    handles, labels = [], []
    if entries is not None:
        handles, labels = list(entries[0]), list(entries[1])
    else:
        for ax in named:
            more_handles, more_labels = ax.get_legend_handles_labels()
            handles += more_handles
            labels += more_labels
    marks = [line.get_marker() for ax in axes for line in ax.get_lines()
             if line.get_gid() == 'off-scale']
    for marker, text in (('^', '+inf, at the top edge'),
                         ('v', '-inf or <= 0 (log axis), at the bottom edge'),
                         ('|', 'no value (a gap), at the bottom edge')):
        if marker in marks:
            handles.append(Line2D([], [], linestyle='none', marker=marker, color='0.3'))
            labels.append(text)
    return fig.legend(handles, labels, loc='upper right', fontsize='small', borderaxespad=0)


def title_of(paths, options):
    return title_text([display_name(os.path.basename(p)) for p in paths if p], options)


def title_text(names, options):
    """The runs' names, then what was done to their values."""
    names = ', '.join(names)
    notes = []
    if options.smooth is not None:
        notes.append('smoothed %g, raw values faint' % options.smooth)
    if options.scale > 1:
        notes.append('every %d%s training record and the last' % (
            options.scale, ordinal_suffix(options.scale)))
    return names + ('\n' + '; '.join(notes) if notes else '')


def ordinal_suffix(n):
    if n % 100 in (11, 12, 13):
        return 'th'
    return {1: 'st', 2: 'nd', 3: 'rd'}.get(n % 10, 'th')


def display_name(path):
    """A path as text to draw, whatever its bytes and the locale."""
    if isinstance(path, bytes):
        return path.decode('utf-8', 'replace')
    try:
        return path.encode('utf-8', 'surrogateescape').decode('utf-8', 'replace')
    except (UnicodeError, LookupError):
        return path
