"""A long curve cut down to what its panel's pixels can show: in each pixel column of the
x range in view, the first and last value and the lowest and highest, so every extreme is
still drawn; a break (NaN) stays a break. Kept in full beside its line, so that a zoom
draws the detail of the part in view."""
from __future__ import division

# Below this many points per pixel column, drawing them all costs no more than choosing.
POINTS_PER_COLUMN = 8


def kept(x, y, columns, low, high):
    """Indices of the points of (x ascending, y) to draw on `columns` pixel columns that
    span x from low to high; every index when there are few enough points."""
    import numpy as np
    x = np.asarray(x, dtype=float)
    y = np.asarray(y, dtype=float)
    n = len(x)
    columns = int(columns)
    if n <= POINTS_PER_COLUMN * max(columns, 1) or columns < 1 or not high > low:
        return np.arange(n)
    column = np.floor((x - low) * (columns / (high - low)))
    # What lies outside the view is one column on each side: the lines leaving the view.
    column = np.clip(column, -1, columns).astype(np.int64)
    finite = np.isfinite(y)
    chosen = [np.array([0, n - 1])]
    where = np.flatnonzero(finite)
    if len(where):
        groups, values = column[where], y[where]
        starts = np.flatnonzero(np.diff(groups)) + 1
        first = np.concatenate(([0], starts))
        last = np.concatenate((starts - 1, [len(where) - 1]))
        group = np.zeros(len(where), dtype=np.int64)
        group[starts] = 1
        group = np.cumsum(group)
        chosen += [where[first], where[last]]
        for extreme in (np.minimum, np.maximum):
            at = np.flatnonzero(values == extreme.reduceat(values, first)[group])
            # The first point of each column that holds its extreme.
            chosen.append(where[at[np.concatenate(([True], np.diff(group[at]) != 0))]])
    # The first point of each run without a value: the line breaks there.
    missing = ~finite
    breaks = np.flatnonzero(missing & np.concatenate(([True], ~missing[:-1])))
    chosen.append(breaks)
    return np.unique(np.concatenate(chosen))


class Full(object):
    """The whole data of the lines of an axes, drawn cut down to its width by fit(), which
    its owner calls whenever the x range in view changes (a zoom, a pan, new data)."""

    def __init__(self, ax):
        self.ax = ax
        self.lines = {}

    def set(self, line, x, y):
        """The line's whole data, drawn as it fits once fit() is called."""
        self.lines[id(line)] = (line, x, y)
        line.set_data(x, y)

    def fit(self):
        low, high = sorted(self.ax.get_xlim())
        columns = self.ax.bbox.width
        for line, x, y in self.lines.values():
            index = kept(x, y, columns, low, high)
            line.set_data(x[index], y[index])


def full_of(ax):
    """The axes' record of its lines' whole data, made at the first call."""
    full = getattr(ax, '_trendchart_full', None)
    if full is None:
        full = ax._trendchart_full = Full(ax)
    return full
