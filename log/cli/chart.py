"""The run chart drawn into a figure: every loss column that holds data and the test values,
gaps as gaps, infinities as marks at the panel's edge, a title naming the logs.

Unlike the module's own chart (log.trendchart.show_logs, whose layout is fixed), this one
draws every record of the test log and the last record of each log.
"""
import os

from log.cli import layout
from log.cli.smoothing import smoothed
from log.cli.tables import TRAIN

# matplotlib's default colours, fixed per curve so a curve keeps its colour while others
# come and go (bbox and cls loss as in the module's chart, test values green).
COLOURS = {'bbox_loss': '#1f77b4', 'cls_loss': '#ff7f0e', 'rpn_cls_loss': '#d62728',
           'rpn_loss_bbox': '#9467bd', 'loss': '#2ca02c', 'accuracy': '#2ca02c'}
RAW_ALPHA = 0.25  # the raw curve behind a smoothed one
SIZE = (10.0, 7.0)  # inches
DPI = 100


class Options(object):
    """How the run chart is drawn: the command line's options, and the title."""

    def __init__(self, scale=1, smooth=None, logy=False, size=SIZE, dpi=DPI, title=''):
        self.scale = scale
        self.smooth = smooth
        self.logy = logy
        self.size = size
        self.dpi = dpi
        self.title = title


class Curve(object):
    """One curve as drawn: x, the raw y and the y shown (smoothed or raw)."""

    def __init__(self, label, colour, x, y, options, thinned):
        import numpy as np
        x = np.asarray(x, dtype=float)
        y = np.asarray(y, dtype=float)
        shown = y if options.smooth is None else np.asarray(smoothed(y, options.smooth))
        if thinned and options.scale > 1 and len(x) > 1:
            keep = list(range(0, len(x), options.scale))
            if keep[-1] != len(x) - 1:
                keep.append(len(x) - 1)
            x, y, shown = x[keep], y[keep], shown[keep]
        # Where the iteration count starts again (a new stage), the line breaks.
        restarts = np.nonzero(np.diff(x) < 0)[0] + 1
        self.x, self.y, self.shown = [np.insert(a, restarts, np.nan) for a in (x, y, shown)]
        self.label = label
        self.colour = colour


def curves(train, test, options):
    """(loss curves, accuracy curves) of the tables, each curve a column that holds data."""
    import numpy as np
    loss, accuracy = [], []

    def add(panel, label, colour, x, y, thinned):
        if len(y) and not np.all(np.isnan(np.asarray(y, dtype=float))):
            panel.append(Curve(label, colour, x, y, options, thinned))

    for column in TRAIN.outputs:
        add(loss, 'train_' + column, COLOURS[column], train['iters'], train[column], True)
    if test is not None:
        add(loss, 'test loss', COLOURS['loss'], test['iters'], test['loss'], False)
        add(accuracy, 'test accuracy', COLOURS['accuracy'], test['iters'], test['accuracy'],
            False)
    return loss, accuracy


def new_figure(options):
    import matplotlib.pyplot as plt
    return plt.figure(figsize=options.size, dpi=options.dpi)


def draw(fig, train, test, options):
    """Draws the run into fig (cleared first). Fails with ValueError when nothing is left
    to draw."""
    loss, accuracy = curves(train, test, options)
    if not loss and not accuracy:
        raise ValueError('no values to draw: every loss and accuracy cell is empty')
    fig.clf()
    panels = [(curves_, name) for curves_, name in ((loss, 'loss'), (accuracy, 'accuracy'))
              if curves_]
    from matplotlib.gridspec import GridSpec
    grid = GridSpec(len(panels), 1, height_ratios=[3, 2][:len(panels)])
    axes = []
    for row, (panel_curves, name) in enumerate(panels):
        ax = fig.add_subplot(grid[row], sharex=axes[0] if axes else None)
        axes.append(ax)
        logy = options.logy and name == 'loss'
        if logy:
            ax.set_yscale('log')
        for curve in panel_curves:
            draw_curve(ax, curve, options, logy)
        ax.set_ylabel(name)
        ax.grid(True, alpha=0.3)
    for ax in axes[:-1]:
        for label in ax.get_xticklabels():
            label.set_visible(False)
    axes[-1].set_xlabel('iteration')
    title = fig.text(0.01, 0.99, options.title, ha='left', va='top', fontsize='large')
    legend = figure_legend(fig, axes)
    layout.arrange(fig, title, legend)
    return axes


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
    if options.smooth is not None:
        ax.plot(curve.x, on_scale(curve.y), color=curve.colour, alpha=RAW_ALPHA, linewidth=1)
    ax.plot(curve.x, shown, color=curve.colour, label=curve.label, linewidth=1.5)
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


def figure_legend(fig, axes):
    from matplotlib.lines import Line2D
    # The loss curves; accuracy has a panel of its own, named by its axis.
    handles, labels = axes[0].get_legend_handles_labels()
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
    names = ', '.join(display_name(os.path.basename(p)) for p in paths if p)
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
