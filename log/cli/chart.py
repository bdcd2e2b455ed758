"""The run chart drawn into a figure: every loss column that holds data and the test values,
gaps as gaps, infinities as marks at the panel's edge, a title naming the logs.

Unlike the module's own chart (log.trendchart.show_logs, whose layout is fixed), this one
draws every record of the test log and the last record of each log.
"""
import os

from log.cli import decimate, layout, scales, stages
from log.cli.smoothing import smoothed
from log.cli.tables import TRAIN

# matplotlib's default colours, fixed per curve so a curve keeps its colour while others
# come and go (bbox and cls loss as in the module's chart, test values green).
COLOURS = {'bbox_loss': '#1f77b4', 'cls_loss': '#ff7f0e', 'rpn_cls_loss': '#d62728',
           'rpn_loss_bbox': '#9467bd', 'loss': '#2ca02c', 'accuracy': '#2ca02c'}
RAW_ALPHA = 0.25  # the raw curve behind a smoothed one
RAW_ZORDER, LINE_ZORDER, MARK_ZORDER = 1.5, 2.5, 3
GAP_RAISE = 8  # points between the bottom edge and the marks of gaps
X_MARGIN = 0.02  # of the iterations drawn, on each side
SIZE = (10.0, 7.0)  # inches
DPI = 100


class Options(object):
    """How the run chart is drawn: the command line's options, and the title. ylim maps a
    panel's name (None: every panel) to its scales.Limit; stages is how a run's stages are
    placed on the iteration axis (stages.PLACEMENTS)."""

    def __init__(self, scale=1, smooth=None, logy=False, size=SIZE, dpi=DPI, title='',
                 ylim=None, stages='after'):
        self.scale = scale
        self.smooth = smooth
        self.logy = logy
        self.size = size
        self.dpi = dpi
        self.title = title
        self.ylim = dict(ylim or {})
        self.stages = stages


class Curve(object):
    """One series in one stage, as drawn: x on the axis, the raw y and the y shown
    (smoothed or raw)."""

    def __init__(self, label, colour, x, y, shown, stage):
        self.label = label
        self.colour = colour
        self.x, self.y, self.shown = x, y, shown
        self.stage = stage


def thinned(x, y, scale):
    """Every scale-th record and always the last one."""
    if scale > 1 and len(x) > 1:
        keep = list(range(0, len(x), scale))
        if keep[-1] != len(x) - 1:
            keep.append(len(x) - 1)
        return x[keep], y[keep]
    return x, y


def series_curves(label, colour, x, y, options, shifts, thin, count):
    """The curves of one series: one for each stage in which it holds a value."""
    import numpy as np
    x = np.asarray(x, dtype=float)
    y = np.asarray(y, dtype=float)
    if thin:
        x, y = thinned(x, y, options.scale)
    on_axis = stages.placed(x, shifts)
    found = []
    for k, (first, end) in enumerate(stages.pieces(x)):
        part = y[first:end]
        if not len(part) or np.all(np.isnan(part)):
            continue
        shown = part if options.smooth is None else np.asarray(smoothed(part, options.smooth))
        found.append(Curve(stages.label(label, k, count), stages.shade(colour, k),
                           on_axis[first:end], part, shown, k))
    return found


def curves(train, test, options):
    """(loss curves, accuracy curves, stage boundaries on the axis) of the tables: a curve
    for each column that holds data, in each stage where it does."""
    import numpy as np
    train_iters = np.asarray(train['iters'], dtype=float)
    iters = thinned(train_iters, train_iters, options.scale)[0]
    shifts = stages.offsets(iters, options.stages)
    count = len(shifts)
    loss, accuracy = [], []
    for column in TRAIN.outputs:
        loss += series_curves('train_' + column, COLOURS[column], train_iters,
                              train[column], options, shifts, True, count)
    if test is not None:
        loss += series_curves('test loss', COLOURS['loss'], test['iters'], test['loss'],
                              options, shifts, False, count)
        accuracy += series_curves('test accuracy', COLOURS['accuracy'], test['iters'],
                                  test['accuracy'], options, shifts, False, count)
    return loss, accuracy, stages.boundaries(shifts)


def new_figure(options):
    import matplotlib.pyplot as plt
    return plt.figure(figsize=options.size, dpi=options.dpi)


def panels_of(train, test, options):
    loss, accuracy, boundaries = curves(train, test, options)
    panels = [(name, found) for name, found in (('loss', loss), ('accuracy', accuracy))
              if found]
    if not panels:
        raise ValueError('no values to draw: every loss and accuracy cell is empty')
    return panels, boundaries


def draw(fig, train, test, options):
    """Draws the run into fig. A figure that holds a chart of the same curves keeps its
    artists, which take the new data (a zoom or pan of the user's stays); any other is
    cleared first. Fails with ValueError when nothing is left to draw."""
    panels, boundaries = panels_of(train, test, options)
    shown = getattr(fig, '_trendchart_drawn', None)
    views = shown.user_views() if shown is not None else {}
    if shown is not None and shown.update(panels, boundaries, options, views):
        return shown.axes
    fig.clf()
    fig._trendchart_layout = None
    fig._trendchart_drawn = Drawn(fig, panels, boundaries, options, views)
    return fig._trendchart_drawn.axes


class Drawn(object):
    """The artists of a drawn chart, kept to take new data without being drawn anew."""

    def __init__(self, fig, panels, boundaries, options, views):
        from matplotlib.gridspec import GridSpec
        self.fig = fig
        self.names = [name for name, _ in panels]
        grid = GridSpec(len(panels), 1, height_ratios=[3, 2][:len(panels)])
        self.axes, self.artists, self.set_views = [], [], []
        for row, (name, panel_curves) in enumerate(panels):
            ax = fig.add_subplot(grid[row], sharex=self.axes[0] if self.axes else None)
            self.axes.append(ax)
            if self.logy(name, options):
                ax.set_yscale('log')
            self.artists.append([CurveArtists(ax, curve, options) for curve in panel_curves])
            ax.set_ylabel(name)
            ax.grid(True, alpha=0.3)
        for ax in self.axes[:-1]:
            for label in ax.get_xticklabels():
                label.set_visible(False)
        self.boundary_lines = []
        self.axes[-1].set_xlabel('iteration' if not boundaries else
                                 'iteration (stages one after another)')
        self.placing = False
        self.place(panels, boundaries, options, views)
        title = fig.text(0.01, 0.99, options.title, ha='left', va='top', fontsize='large')
        handles, labels = legend_entries(self.axes)
        layout.arrange(fig, title, handles, labels)
        self.key = self.key_of(panels, boundaries)
        self.marks = self.marks_in_use()
        self.remember_views()
        for ax in self.axes:
            for event in ('xlim_changed', 'ylim_changed'):
                ax.callbacks.connect(event, lambda ax: self.view_changed())

    @staticmethod
    def logy(name, options):
        return options.logy and name == 'loss'

    def key_of(self, panels, boundaries):
        """What the artists were made for: the panels, their curves and the stage
        boundaries; new data of the same key is taken by the artists."""
        return ([(name, [(c.label, c.stage) for c in found]) for name, found in panels],
                len(boundaries))

    def marks_in_use(self):
        return sorted(set(line.get_marker() for ax in self.axes for line in ax.get_lines()
                          if line.get_gid() == 'off-scale' and line.get_visible()))

    def view_changed(self):
        """A zoom or a pan (the user's, or new data's): each panel draws the detail in view
        and marks what lies beyond it."""
        if self.placing:
            return
        for ax, artists in zip(self.axes, self.artists):
            self.fit(ax, artists)

    def fit(self, ax, artists):
        low, high = ax.get_ylim()
        xlow, xhigh = sorted(ax.get_xlim())
        for drawn in artists:
            drawn.mark(low, high, xlow, xhigh)
        decimate.full_of(ax).fit()

    def place(self, panels, boundaries, options, views):
        """Sets each curve's data, the x range and each panel's y range (the user's own
        view kept where given), then the marks that depend on the range."""
        self.placing = True
        for line in self.boundary_lines:
            line.remove()
        self.boundary_lines = [ax.axvline(at, color='0.45', linestyle='--', linewidth=0.8,
                                          zorder=1) for ax in self.axes for at in boundaries]
        all_x = [c.x for _, found in panels for c in found]
        xlim = views.get('x') or x_range(all_x)
        for ax, (name, found), artists in zip(self.axes, panels, self.artists):
            logy = self.logy(name, options)
            for curve, drawn in zip(found, artists):
                drawn.set_curve(curve, logy)
            ax.set_xlim(*xlim)
            ylim = views.get(name) or scales.y_range(
                [(c.x, c.y, c.shown) for c in found],
                scales.limit_for(options.ylim, name), logy)
            if ylim is None:
                ax.relim()
                ax.autoscale_view(scalex=False)
            else:
                ax.set_ylim(*ylim)
        self.placing = False
        self.view_changed()

    def update(self, panels, boundaries, options, views):
        """Takes new data of the same curves, keeping the user's views: False when the
        artists do not fit it."""
        if self.key_of(panels, boundaries) != self.key:
            return False
        self.place(panels, boundaries, options, views)
        if self.marks_in_use() != self.marks:
            # A kind of mark came or went: the legend says what each one means.
            self.marks = self.marks_in_use()
            layout.arrange(self.fig, self.fig._trendchart_layout[0],
                           *legend_entries(self.axes))
        else:
            layout.relayout(self.fig)
        if not views:
            reset_navigation(self.fig)
        self.remember_views()
        return True

    def remember_views(self):
        self.set_views = [(ax.get_xlim(), ax.get_ylim()) for ax in self.axes]

    def user_views(self):
        """The views of the panels that the user changed (a zoom or a pan), by panel name,
        'x' for the shared x range."""
        views = {}
        for name, ax, (xlim, ylim) in zip(self.names, self.axes, self.set_views):
            if ax.get_xlim() != xlim:
                views['x'] = ax.get_xlim()
            if ax.get_ylim() != ylim:
                views[name] = ax.get_ylim()
        return views


def reset_navigation(fig):
    """The window's back, forward and home start from the chart as now drawn."""
    canvas = fig.canvas
    toolbar = getattr(canvas, 'toolbar', None) or getattr(
        getattr(canvas, 'manager', None), 'toolbar', None)
    if toolbar is not None and hasattr(toolbar, 'update'):
        toolbar.update()


def x_range(all_x):
    import numpy as np
    finite = [x[np.isfinite(x)] for x in all_x]
    finite = np.concatenate(finite) if finite else np.array([])
    if not len(finite):
        return 0.0, 1.0
    low, high = finite.min(), finite.max()
    span = high - low or max(abs(low), 1.0)
    return low - X_MARGIN * span, high + X_MARGIN * span


class CurveArtists(object):
    """The artists of one curve: the faint raw line (when smoothed), the line shown, the
    points without neighbours, and the marks at the panel's edges."""

    def __init__(self, ax, curve, options):
        from matplotlib.transforms import ScaledTranslation, blended_transform_factory
        self.ax = ax
        self.smooth = options.smooth is not None
        colour = curve.colour
        # Every raw line under every smoothed one: a smoothed line keeps its own colour.
        self.raw = ax.plot([], [], color=colour, alpha=RAW_ALPHA, linewidth=1,
                           zorder=RAW_ZORDER)[0] if self.smooth else None
        self.line = ax.plot([], [], color=colour, label=curve.label, linewidth=1.5,
                            zorder=LINE_ZORDER)[0]
        self.alone = ax.plot([], [], linestyle='none', marker='o', markersize=4,
                             color=colour, zorder=MARK_ZORDER)[0]
        edge = blended_transform_factory(ax.transData, ax.transAxes)
        # Gaps a little above the bottom edge, clear of what is marked on it.
        raised = edge + ScaledTranslation(0, GAP_RAISE / 72.0, ax.figure.dpi_scale_trans)
        self.marks = [ax.plot([], [], transform=transform, linestyle='none', marker=marker,
                              markersize=7, color=colour, clip_on=False, gid='off-scale',
                              zorder=MARK_ZORDER)[0]
                      for marker, transform in (('^', edge), ('v', edge), ('|', raised))]

    def set_curve(self, curve, logy):
        import numpy as np
        self.curve, self.logy = curve, logy
        full = decimate.full_of(self.ax)
        for line, values in ((self.raw, curve.y), (self.line, curve.shown)):
            if line is None:
                continue
            full.set(line, curve.x, on_scale(values, logy))
        # A point with no drawn neighbour would be drawn as nothing by a line alone.
        shown = on_scale(curve.shown, logy)
        finite = ~np.isnan(shown)
        before = np.concatenate(([False], finite[:-1]))
        after = np.concatenate((finite[1:], [False]))
        alone = finite & ~before & ~after
        set_points(self.alone, curve.x[alone], shown[alone])

    def mark(self, low, high, xlow, xhigh):
        """Marks what the y range in view cannot show: above it (or +inf) at the top edge,
        below it (-inf, or <= 0 on a log axis) at the bottom edge, and a missing value
        between two values of the curve near the bottom edge (a break of a line among
        thousands of points is too narrow to see); only within the x range in view."""
        import numpy as np
        curve = self.curve
        above, below = scales.outside(curve.y, low, high)
        high_marks = np.isposinf(curve.y) | above
        low_marks = below_scale(curve.y, self.logy) | below
        # Not the empty stretches before a curve's first value or after its last.
        valued = np.nonzero(~np.isnan(curve.y))[0]
        gaps = np.isnan(curve.y)
        if len(valued):
            gaps[:valued[0]] = gaps[valued[-1]:] = False
        seen = (curve.x >= xlow) & (curve.x <= xhigh)
        for line, marked, y in zip(self.marks, (high_marks, low_marks, gaps), (1.0, 0.0, 0.0)):
            marked = marked & seen
            set_points(line, curve.x[marked], np.full(int(marked.sum()), y))


def set_points(line, x, y):
    # An empty line is hidden: its extent would be the display's origin, which a tight
    # layout takes for a part of the panel.
    line.set_data(x, y)
    line.set_visible(len(x) > 0)


def below_scale(values, logy):
    import numpy as np
    with np.errstate(invalid='ignore'):
        return np.isneginf(values) | (logy & (values <= 0))


def on_scale(values, logy):
    """The values a line can draw: what lies beyond the axis (infinities, <= 0 on a log
    axis) is a gap in the line, marked at the edge instead."""
    import numpy as np
    values = np.array(values, dtype=float)
    values[np.isposinf(values) | below_scale(values, logy)] = np.nan
    return values


MARK_TEXTS = (('^', 'above the range, or +inf'),
              ('v', 'below the range, -inf, or <= 0 on a log axis'),
              ('|', 'no value (a gap)'))


def legend_entries(axes):
    """(handles, labels) of the legend: the curves of the first panel (the others are
    named by their axes) and the kinds of mark in use."""
    from matplotlib.lines import Line2D
    handles, labels = axes[0].get_legend_handles_labels()
    marks = [line.get_marker() for ax in axes for line in ax.get_lines()
             if line.get_gid() == 'off-scale' and len(line.get_xdata())]
    for marker, text in MARK_TEXTS:
        if marker in marks:
            handles.append(Line2D([], [], linestyle='none', marker=marker, color='0.3'))
            labels.append(text)
    return handles, labels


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
