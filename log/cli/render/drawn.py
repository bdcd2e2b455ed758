"""A drawn run chart's artists, kept to take new data without being drawn anew: the panels
(a column of them by kind, a grid by series), their curves, the y ranges and their ticks (a
flat learning rate's one value, a log axis of a decade or so labelled at 1, 2 and 5), the
stage boundaries, the title band, the runs table of many runs and the legend."""
from log.cli.model import clock
from log.cli.render import decimate
from log.cli.render import layout
from log.cli.render import panel_rule
from log.cli.render import scales
from log.cli.render.artists import CurveArtists, legend_entries
from log.cli.render.colours import run_colours
from log.cli.render.runs_table import RunsTable
from log.cli.model.series import LOSS, RATE

X_MARGIN = 0.02  # of the x range drawn, on each side
FEW_DECADES = 2  # a log axis spanning fewer is labelled at 1, 2 and 5 of each decade
DECADE = 10  # a learning rate fallen this many times reads well on a log axis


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


def is_flat(found):
    """A learning rate that never changes: one value, drawn short with one tick."""
    import numpy as np
    values = np.concatenate([curve.y for curve in found])
    values = values[np.isfinite(values)]
    return bool(len(values)) and values.min() == values.max()


def spans_decades(panel_curves):
    """A learning rate reads well on a log axis once it has fallen DECADE times."""
    import numpy as np
    values = np.concatenate([curve.y for curve in panel_curves])
    values = values[np.isfinite(values)]
    return bool(len(values)) and values.min() > 0 and values.max() >= DECADE * values.min()


class Drawn(object):
    """The artists of a drawn chart, kept to take new data without being drawn anew."""

    def __init__(self, fig, panels, boundaries, entries, title, options, views, runs=None):
        self.fig = fig
        self.names = [panel.key for panel in panels]
        self.axes, self.artists, self.named = [], [], []
        for ax, panel, below in zip(grid_axes(fig, panels, options), panels,
                                    has_panel_below(panels, options)):
            self.axes.append(ax)
            if is_logy(panel, options):
                ax.set_yscale('log')
            self.artists.append([CurveArtists(ax, curve) for curve in panel.curves])
            if panel.title:
                ax.set_title(panel.title, fontsize='small')
            else:
                ax.set_ylabel(panel.name)
            ax.grid(True, alpha=0.3)
            # A panel of one series is named by its axis or title; the losses of a column of
            # panels always have the legend.
            if not panel.title and (panel.kind == LOSS
                                    or len(set(c.series for c in panel.curves)) > 1):
                self.named.append(ax)
            if below:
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
        self.table = RunsTable(fig, runs, run_colours(len(runs)), options.highlight) \
            if runs else None
        layout.arrange(fig, self.title, *self.legend_entries(), table=self.table)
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
        return ([(panel.key, panel.ratio, [(c.label, c.stage, c.emphasis)
                                           for c in panel.curves]) for panel in panels],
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
            ylim = views.get(panel.key) or scales.y_range(
                [(c.x, c.y, c.shown if c.smoothed else None) for c in panel.curves],
                limit_of(panel, options, logy), logy)
            if ylim is None:
                ax.relim()
                ax.autoscale_view(scalex=False)
            else:
                ax.set_ylim(*ylim)
            set_ticks(ax, panel, logy)
        self.placing = False
        self.view_changed()

    def update(self, panels, boundaries, entries, title, options, views, runs=None):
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
        if self.table is not None:
            self.table.clear()
            self.table = RunsTable(self.fig, runs, run_colours(len(runs)), options.highlight)
        if self.marks_in_use() != self.marks or title.count('\n') != lines \
                or self.table is not None:
            # A kind of mark came or went (the legend says what each one means), the
            # title band grew, or the runs table moved on.
            self.marks = self.marks_in_use()
            layout.arrange(self.fig, self.title, *self.legend_entries(), table=self.table)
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


def grid_axes(fig, panels, options):
    """The panels' axes, sharing the x axis: a column, each as high as its ratio, or a grid
    of panels by series."""
    from matplotlib.gridspec import GridSpec
    if options.panels == 'series':
        rows, columns = panel_rule.grid(len(panels))
        grid = GridSpec(rows, columns)
        places = [grid[n // columns, n % columns] for n in range(len(panels))]
    else:
        grid = GridSpec(len(panels), 1, height_ratios=[panel.ratio for panel in panels])
        places = [grid[row] for row in range(len(panels))]
    axes = []
    for place in places:
        axes.append(fig.add_subplot(place, sharex=axes[0] if axes else None))
    return axes


def has_panel_below(panels, options):
    """Whether each panel has another below it (its x tick labels would repeat its)."""
    count = len(panels)
    if options.panels != 'series':
        return [n < count - 1 for n in range(count)]
    _, columns = panel_rule.grid(count)
    return [n + columns < count for n in range(count)]


def set_ticks(ax, panel, logy):
    """A flat learning rate has one tick, its value; a log axis of few decades is labelled
    at 1, 2 and 5 of each decade (its one decade would have one label at most)."""
    import math
    from matplotlib import ticker
    low, high = sorted(ax.get_ylim())
    if panel.kind == RATE and is_flat(panel.curves):
        value = next(v for c in panel.curves for v in c.y if v == v)
        ax.yaxis.set_major_locator(ticker.FixedLocator([value]))
        ax.yaxis.set_major_formatter(ticker.FormatStrFormatter('%g'))
    elif logy and low > 0 and math.log10(high / low) < FEW_DECADES:
        ax.yaxis.set_major_locator(ticker.LogLocator(subs=(1.0, 2.0, 5.0)))
        ax.yaxis.set_major_formatter(ticker.FormatStrFormatter('%g'))
        ax.yaxis.set_minor_formatter(ticker.NullFormatter())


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
