"""The run chart drawn into a figure: every series of every run that holds data, in a panel
for its kind (losses, scores, the learning rate), each panel's y range fitted to the bulk
of its values (scales.py), a run's stages one after another (stages.py), gaps as gaps, what
lies beyond the range as marks at the panel's edge, a title band naming the runs and where
each stands, the legend below the panels. A figure drawn again keeps its artists, which
take the new data (a zoom of the user's stays), each curve cut down to the panel's pixels
(decimate.py).

Unlike the module's own chart (log.trendchart.show_logs, whose layout is fixed), this one
draws every record of the test log and the last record of each log. One run keeps a colour
per series; several runs keep a colour per run and a line style per series.
"""

from log.cli.model import clock
from log.cli.render import decimate
from log.cli.render.artists import CurveArtists, legend_entries
from log.cli.render.titles import title_band
from log.cli.render import layout
from log.cli.render import scales
from log.cli.model import stages
from log.cli.render import stage_look
from log.cli.model.series import LOSS, RATE, SCORE
from log.cli.render.smoothing import smoothed
from log.cli.sources.tables import TRAIN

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
X_MARGIN = 0.02  # of the x range drawn, on each side
SIZE = (10.0, 7.0)  # inches
DPI = 100
# The panels, top to bottom: (kind, y label, height ratio).
PANELS = ((LOSS, 'loss', 3), (SCORE, 'score', 2), (RATE, 'lr', 1.5))


class Options(object):
    """How the run chart is drawn: the command line's options, and the title. ylim maps a
    panel's kind (None: every panel) to its scales.Limit; stages is how a run's stages are
    placed on the iteration axis (stages.PLACEMENTS)."""

    def __init__(self, scale=1, smooth=None, logy=False, size=SIZE, dpi=DPI, title='',
                 x='iteration', ylim=None, stages='after'):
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


class Curve(object):
    """One series of a run in one stage, as drawn: x on the axis, the raw y and the y shown
    (smoothed or raw), its colour (the stage's shade) and line style."""

    def __init__(self, label, colour, x, y, shown, stage, style='-', smoothed=False,
                 series=None):
        self.label = label
        self.series = series or label
        self.colour = colour
        self.x, self.y, self.shown = x, y, shown
        self.stage = stage
        self.style = style
        self.smoothed = smoothed


def thinned_rows(count, scale):
    """Every scale-th record and always the last one."""
    keep = list(range(0, count, scale))
    if keep and keep[-1] != count - 1:
        keep.append(count - 1)
    return keep


def series_curves(label, colour, style, x, s, options, run_stages, smoothable):
    """The curves of one series: one for each stage in which it holds a value, smoothed
    within its stage. On the iteration axis a stage is moved by its offset."""
    import numpy as np
    x = np.asarray(x, dtype=float)
    y, stage_of = s.values, s.stage
    smooth = smoothable and options.smooth is not None
    shown = y
    if smooth:
        shown = np.concatenate([smoothed(y[first:end], options.smooth)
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
                           k, style, smooth, label))
    return found


def series_colours(series):
    """One run's colours, by series: the fixed ones, then the palette in order."""
    colours = dict((s.key, FIXED_COLOURS[s.key]) for s in series if s.key in FIXED_COLOURS)
    free = [c for c in PALETTE if c not in colours.values()]
    for s in series:
        if s.key not in colours:
            colours[s.key] = free.pop(0) if free else PALETTE[len(colours) % len(PALETTE)]
    return colours


def curves(runs, options):
    """({kind: [Curve]}, the stage boundaries on the axis, the legend's (handles, labels) of
    runs and line styles when there are several runs) of the runs (model.run.Run): a curve
    for each series that holds data, in each stage where it does."""
    several = len(runs) > 1
    panels = dict((kind, []) for kind, _, _ in PANELS)
    styles = {}  # series key: its line style, in the order first drawn
    boundaries = set()
    for number, run in enumerate(runs):
        colours = series_colours(run.series)
        if options.x == 'iteration':
            boundaries.update(stages.boundaries(run.stages, options.stages))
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
            panels[s.kind] += series_curves(label, colour, style, x, s, options, run.stages,
                                            s.kind != RATE)
    return panels, sorted(boundaries), several_legend(runs, styles) if several else None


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
    """One panel to draw: its kind, y label, height ratio and curves."""

    def __init__(self, kind, name, ratio, found):
        self.kind, self.name, self.ratio, self.curves = kind, name, ratio, found


def panels_of(runs, options):
    found, boundaries, entries = curves(runs, options)
    if not found[LOSS] and not found[SCORE]:  # a learning rate alone says nothing of a run
        raise ValueError('no values to draw: every loss and accuracy cell is empty')
    panels = [Panel(kind, panel_label(kind, name, runs), ratio, found[kind])
              for kind, name, ratio in PANELS if found[kind]]
    return panels, boundaries, entries


def draw(fig, runs, options):
    """Draws the runs (model.run.Run) into fig, a panel for each kind of series. A figure
    that holds a chart of the same curves keeps its artists, which take the new data (a
    zoom or pan of the user's stays); any other is cleared first. Fails with ValueError
    when nothing is left to draw."""
    panels, boundaries, entries = panels_of(runs, options)
    # What a --ylim may name: each panel drawn by its kind and its name.
    options.drawn_panel_names = set(key for panel in panels for key in (panel.kind, panel.name))
    title = title_band(options.title, runs)
    shown = getattr(fig, '_trendchart_drawn', None)
    views = shown.user_views() if shown is not None else {}
    if shown is not None and shown.update(panels, boundaries, entries, title, options, views):
        return shown.axes
    fig.clf()
    fig._trendchart_layout = None
    fig._trendchart_drawn = Drawn(fig, panels, boundaries, entries, title, options, views)
    return fig._trendchart_drawn.axes


def is_logy(panel, options):
    return (options.logy and panel.kind == LOSS
            or panel.kind == RATE and spans_decades(panel.curves))


def limit_of(panel, options, logy=False):
    """The panel's y range rule: its own --ylim, else the one for every panel; a learning
    rate (set, not measured: no spike to leave out) shows every value unless told.
    scales.UnusableLimit when the one given cannot apply to the panel's axis."""
    default = scales.Limit('full') if panel.kind == RATE else scales.AUTO
    given = next((key for key in (panel.kind, panel.name) if key in options.ylim), None)
    return scales.checked_limit(panel.name, given, options.ylim, default, logy)


class Drawn(object):
    """The artists of a drawn chart, kept to take new data without being drawn anew."""

    def __init__(self, fig, panels, boundaries, entries, title, options, views):
        from matplotlib.gridspec import GridSpec
        self.fig = fig
        self.names = [panel.name for panel in panels]
        grid = GridSpec(len(panels), 1, height_ratios=[panel.ratio for panel in panels])
        self.axes, self.artists, self.named = [], [], []
        for row, panel in enumerate(panels):
            ax = fig.add_subplot(grid[row], sharex=self.axes[0] if self.axes else None)
            self.axes.append(ax)
            if is_logy(panel, options):
                ax.set_yscale('log')
            self.artists.append([CurveArtists(ax, curve) for curve in panel.curves])
            ax.set_ylabel(panel.name)
            ax.grid(True, alpha=0.3)
            # A panel of one series is named by its axis; the losses always have the legend.
            if panel.kind == LOSS or len(set(c.series for c in panel.curves)) > 1:
                self.named.append(ax)
        for ax in self.axes[:-1]:
            for label in ax.get_xticklabels():
                label.set_visible(False)
        if options.x == 'wall':
            # Date ticks set directly: xaxis_date() would go through a units converter,
            # which older pandas registers with a warning.
            from matplotlib import dates
            locator = dates.AutoDateLocator()
            self.axes[-1].xaxis.set_major_locator(locator)
            self.axes[-1].xaxis.set_major_formatter(dates.AutoDateFormatter(locator))
        label = clock.AXIS_LABELS[options.x]
        self.axes[-1].set_xlabel(label + (' (stages one after another)' if boundaries else ''))
        self.boundary_lines = []
        self.placing = False
        self.entries = entries
        self.place(panels, boundaries, options, views)
        self.title = fig.text(0.01, 0.99, title, ha='left', va='top', fontsize='large')
        layout.arrange(fig, self.title, *self.legend_entries())
        self.key = self.key_of(panels, boundaries)
        self.marks = self.marks_in_use()
        self.remember_views()
        for ax in self.axes:
            for event in ('xlim_changed', 'ylim_changed'):
                ax.callbacks.connect(event, lambda ax: self.view_changed())

    def legend_entries(self):
        return legend_entries(self.axes, self.named, self.entries)

    @staticmethod
    def key_of(panels, boundaries):
        """What the artists were made for: the panels, their curves and the stage
        boundaries; new data of the same key is taken by the artists."""
        return ([(panel.name, [(c.label, c.stage) for c in panel.curves]) for panel in panels],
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
        xlim = views.get('x') or x_range([c.x for panel in panels for c in panel.curves])
        for ax, panel, artists in zip(self.axes, panels, self.artists):
            logy = is_logy(panel, options)
            for curve, drawn in zip(panel.curves, artists):
                drawn.set_curve(curve, logy)
            ax.set_xlim(*xlim)
            ylim = views.get(panel.name) or scales.y_range(
                [(c.x, c.y, c.shown if c.smoothed else None) for c in panel.curves],
                limit_of(panel, options, logy), logy)
            if ylim is None:
                ax.relim()
                ax.autoscale_view(scalex=False)
            else:
                ax.set_ylim(*ylim)
        self.placing = False
        self.view_changed()

    def update(self, panels, boundaries, entries, title, options, views):
        """Takes new data of the same curves, keeping the user's views: False when the
        artists do not fit it."""
        if self.key_of(panels, boundaries) != self.key or [
                is_logy(panel, options) for panel in panels] != [
                ax.get_yscale() == 'log' for ax in self.axes]:
            return False
        self.entries = entries
        self.place(panels, boundaries, options, views)
        lines = self.title.get_text().count('\n')
        self.title.set_text(title)
        if self.marks_in_use() != self.marks or title.count('\n') != lines:
            # A kind of mark came or went (the legend says what each one means), or the
            # title band grew.
            self.marks = self.marks_in_use()
            layout.arrange(self.fig, self.title, *self.legend_entries())
        else:
            layout.relayout(self.fig)
        if not views:
            # The chart as now drawn is where the home button goes, until the next zoom.
            reset_navigation(self.fig)
            self.remember_views()
        return True

    def remember_views(self):
        self.set_views = [(ax.get_xlim(), ax.get_ylim()) for ax in self.axes]

    def user_views(self):
        """The view of every panel by name ('x' for the shared x range) once the user has
        changed any (a zoom or a pan): the whole view then stays as it is, while new data
        comes, until the home button takes it back to the chart as drawn. {} otherwise."""
        now = [(ax.get_xlim(), ax.get_ylim()) for ax in self.axes]
        if now == self.set_views:
            return {}
        views = dict((name, ylim) for name, (_, ylim) in zip(self.names, now))
        views['x'] = now[0][0]
        return views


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
