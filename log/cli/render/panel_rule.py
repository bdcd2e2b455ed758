"""Which series share a panel. By kind (the default), a panel holds the series of one kind,
unless one spans far less than the others: every series' bulk (the y range's rule,
scales.bulk_range, on the line shown: the smoothed one when smoothed, on the panel's axis) is
measured, the panel's range is the union of them,
and a series whose bulk spans less than SPLIT of that range leaves it. The series that left
make the next panel of the kind, to which the rule applies again, up to MAX_OF_A_KIND panels
(the last keeps what is left), and only while every panel keeps MIN_PANEL inches of the
figure's height. When every series would leave (bulks far apart, none wide),
the widest stays. A series of fewer than MIN_VALUES finite values (no bulk to speak of)
stays where it is. By series, each has a
small panel of its own, in a grid."""
from __future__ import division

import math

SPLIT = 0.1  # of the panel's range
MAX_OF_A_KIND = 3
MIN_PANEL = 1.25  # inches of the figure's height per panel, for a panel more
MIN_VALUES = 10  # finite values shown, for a series to have a bulk
MAX_COLUMNS = 4  # of the grid of panels by series


def room(height, panels):
    """How many panels more a figure `height` inches high has room for."""
    return max(0, int(height / MIN_PANEL) - panels)


def split(bulks, most=MAX_OF_A_KIND):
    """The groups of keys, each a panel, of [(key, (low, high) or None)] in order: `most`
    of them at most (and MAX_OF_A_KIND)."""
    groups, left = [], list(bulks)
    while left:
        known = [bulk for _, bulk in left if bulk is not None]
        if len(groups) >= min(most, MAX_OF_A_KIND) - 1 or not known:
            groups.append([key for key, _ in left])
            break
        span = max(high for _, high in known) - min(low for low, _ in known)
        wide = [bulk is None or span <= 0 or bulk[1] - bulk[0] >= SPLIT * span
                for _, bulk in left]
        if not any(wide):
            widest = max(range(len(left)), key=lambda i: left[i][1][1] - left[i][1][0])
            wide[widest] = True
        groups.append([key for (key, _), stays in zip(left, wide) if stays])
        left = [entry for entry, stays in zip(left, wide) if not stays]
    return groups


def has_bulk(shown):
    """Whether the values of a series' curves are enough to judge its bulk."""
    import numpy as np
    return sum(int(np.isfinite(values).sum()) for values in shown) >= MIN_VALUES


def grid(count):
    """(rows, columns) of a grid of `count` panels: as square as it can be, at most
    MAX_COLUMNS wide."""
    columns = max(1, min(MAX_COLUMNS, int(math.ceil(math.sqrt(count)))))
    return int(math.ceil(count / columns)), columns
