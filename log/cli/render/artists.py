"""The artists of one drawn curve: the faint raw line under a smoothed one, the line shown,
the points without neighbours, and the marks at a panel's edges for what its y range cannot
show (above, below, gaps); and the legend's entries for the kinds of mark in use."""
from log.cli.render import decimate, scales

RAW_ALPHA = 0.25  # the raw curve behind a smoothed one
RAW_ZORDER, LINE_ZORDER, MARK_ZORDER = 1.5, 2.5, 3
# --highlight: the runs named drawn over the others, which fade (by Curve.emphasis)
LINE_WIDTH = {None: 1.5, True: 2.5, False: 1.0}
FADED_ALPHA = 0.3
RAISED = 2  # added to the zorder of what a highlighted run draws
GAP_RAISE = 8  # points between the bottom edge and the marks of gaps


class CurveArtists(object):
    """The artists of one curve: the faint raw line (when smoothed), the line shown, and,
    each made when first needed, the points without neighbours and the marks at the
    panel's edges."""

    def __init__(self, ax, curve):
        self.ax = ax
        self.colour = colour = curve.colour
        faded = curve.emphasis is False
        raised = RAISED if curve.emphasis else 0
        # Every raw line under every smoothed one: a smoothed line keeps its own colour.
        raw_alpha = RAW_ALPHA * (FADED_ALPHA if faded else 1)
        self.raw = ax.plot([], [], color=colour, alpha=raw_alpha, linewidth=1,
                           linestyle=curve.style, zorder=RAW_ZORDER + raised / 2.0)[0] \
            if curve.smoothed else None
        self.line = ax.plot([], [], color=colour, label=curve.label,
                            linewidth=LINE_WIDTH[curve.emphasis], linestyle=curve.style,
                            alpha=FADED_ALPHA if faded else None,
                            zorder=LINE_ZORDER + raised)[0]
        self.points = {}  # by marker: 'o' for points alone, '^', 'v' and '|' at the edges
        self.alpha = FADED_ALPHA if faded else None

    def made(self, marker):
        from matplotlib.transforms import ScaledTranslation, blended_transform_factory
        if marker == 'o':
            return self.ax.plot([], [], linestyle='none', marker='o', markersize=4,
                                color=self.colour, alpha=self.alpha, zorder=MARK_ZORDER)[0]
        transform = blended_transform_factory(self.ax.transData, self.ax.transAxes)
        if marker == '|':
            # Gaps a little above the bottom edge, clear of what is marked on it.
            transform = transform + ScaledTranslation(0, GAP_RAISE / 72.0,
                                                      self.ax.figure.dpi_scale_trans)
        return self.ax.plot([], [], transform=transform, linestyle='none', marker=marker,
                            markersize=7, color=self.colour, alpha=self.alpha, clip_on=False,
                            gid='off-scale', zorder=MARK_ZORDER)[0]

    def set_points(self, marker, x, y):
        line = self.points.get(marker)
        if line is None:
            if not len(x):
                return
            line = self.points[marker] = self.made(marker)
        line.set_data(x, y)
        # An empty line is hidden: its extent would be the display's origin, which a tight
        # layout takes for a part of the panel.
        line.set_visible(len(x) > 0)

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
        self.set_points('o', curve.x[alone], shown[alone])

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
        for marker, marked, y in (('^', high_marks, 1.0), ('v', low_marks, 0.0),
                                  ('|', gaps, 0.0)):
            marked = marked & seen
            self.set_points(marker, curve.x[marked], np.full(int(marked.sum()), y))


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


def legend_entries(axes, named, entries=None):
    """(handles, labels) of the legend: the curves of the named panels, or the given
    entries (runs and line styles), then the kinds of mark in use."""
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
             if line.get_gid() == 'off-scale' and line.get_visible()]
    for marker, text in MARK_TEXTS:
        if marker in marks:
            handles.append(Line2D([], [], linestyle='none', marker=marker, color='0.3'))
            labels.append(text)
    return handles, labels
