"""A panel's y range: --ylim auto|full|LO:HI, given for one panel (PANEL=SPEC) or for all.

auto takes the bulk of what the panel shows, so that a few spikes cannot flatten the trend:
for each curve, the 0.5-99.5 % quantiles of its finite values after its warm-up; the whole
smoothed curve after the warm-up; and each curve's last value (where the run is now). The
union of these, padded by 5 % of its height on each side, is the range. The warm-up is the
first 5 % of a stage's iterations: a loss that starts high (or an accuracy that starts low)
there is not the run's scale. What falls outside is marked at the panel's edge.
"""
from __future__ import division

QUANTILES = (0.5, 99.5)  # per cent: the bulk of a curve
WARM_UP = 0.05  # of a stage's iterations
PAD = 0.05  # of the range, on each side


class Limit(object):
    """How one panel's y range is set: 'auto', 'full' (every value), or fixed bounds
    (either of which may be None: that side is auto)."""

    def __init__(self, mode, low=None, high=None):
        self.mode = mode
        self.low = low
        self.high = high

    def __eq__(self, other):
        return (isinstance(other, Limit)
                and (self.mode, self.low, self.high) == (other.mode, other.low, other.high))

    def __ne__(self, other):
        return not self == other

    def __repr__(self):
        return 'Limit(%r, %r, %r)' % (self.mode, self.low, self.high)


AUTO = Limit('auto')


class UnusableLimit(Exception):
    """A --ylim that the panel it names cannot take: a command-line error."""


def as_text(panel, limit):
    """The --ylim as given: [PANEL=]auto|full|LO:HI."""
    spec = limit.mode if limit.mode != 'fixed' else ':'.join(
        '' if b is None else '%g' % b for b in (limit.low, limit.high))
    return spec if panel is None else '%s=%s' % (panel, spec)


def applies(limit, logy):
    """Can the limit's bounds be an axis's: none at or below 0 on a log axis?"""
    return not (logy and limit.mode == 'fixed' and any(
        b is not None and b <= 0 for b in (limit.low, limit.high)))


def checked_limit(panel, given, limits, default, logy):
    """The limit of the panel named from limits, the --ylim's by panel name (given: the
    name it was given for, None for every panel). A limit given for the panel that
    cannot apply to its axis is UnusableLimit; one for every panel leaves that panel its
    default."""
    limit = limits.get(given, default)
    if applies(limit, logy):
        return limit
    if given is None:
        return default
    raise UnusableLimit('argument --ylim: %s: the %s panel has a log axis, where no bound '
                        'at or below 0 can be' % (as_text(given, limit), panel))


def parse(text):
    """'[PANEL=]auto|full|LO:HI' as (panel or None, Limit). ValueError: not such a text."""
    panel, equals, spec = text.rpartition('=')
    if equals and not panel:
        raise ValueError('an empty panel name')
    spec = spec.strip().lower()
    if spec in ('auto', 'full'):
        return panel or None, Limit(spec)
    low, colon, high = spec.partition(':')
    if not colon:
        raise ValueError('neither auto, full nor LO:HI')
    low, high = [bound(part) for part in (low, high)]
    if low is not None and high is not None and not low < high:
        raise ValueError('LO is not below HI')
    return panel or None, Limit('fixed', low, high)


def bound(text):
    if not text.strip():
        return None
    value = float(text)
    if value != value or value in (float('inf'), float('-inf')):
        raise ValueError('not a finite number')
    return value


def limit_for(limits, panel):
    """The Limit of the panel named: its own, else the one for all panels, else auto."""
    return limits.get(panel, limits.get(None, AUTO))


def after_warm_up(x):
    """Mask of the points past the warm-up of their stage (x: a stage's iterations)."""
    import numpy as np
    x = np.asarray(x, dtype=float)
    keep = np.ones(len(x), dtype=bool)
    if len(x) < 2:
        return keep
    start, end = np.nanmin(x), np.nanmax(x)
    if end > start:
        keep = x >= start + WARM_UP * (end - start)
    return keep


def bulk_range(series, logy=False):
    """(low, high) of the bulk of the series, each (stage x, raw y, smoothed y or None),
    unpadded; None when nothing can be shown (no finite value, or none above 0 on a log
    axis)."""
    import numpy as np
    lows, highs = [], []
    for x, raw, shown in series:
        is_smoothed = shown is not None
        raw = scaled(np.asarray(raw, dtype=float), logy)
        shown = scaled(np.asarray(shown, dtype=float), logy) if is_smoothed else raw
        late = after_warm_up(x)
        values = raw[late & np.isfinite(raw)]
        if not len(values):
            values = raw[np.isfinite(raw)]  # all of it is warm-up
        if not len(values):
            continue
        low, high = bulk_of(values)
        lows.append(low)
        highs.append(high)
        smooth = shown[late & np.isfinite(shown)] if is_smoothed else []
        if len(smooth):
            lows.append(smooth.min())
            highs.append(smooth.max())
        last = shown[np.isfinite(shown)]
        if len(last):
            lows.append(last[-1])
            highs.append(last[-1])
    if not lows:
        return None
    return min(lows), max(highs)


def bulk_of(values):
    """The quantiles of QUANTILES by rank, rounded outwards: of a few values, the lowest and
    the highest; of thousands, all but the outer 0.5 % on each side."""
    import math
    import numpy as np
    last = len(values) - 1
    ranks = (int(math.floor(QUANTILES[0] / 100 * last)),
             int(math.ceil(QUANTILES[1] / 100 * last)))
    ordered = np.partition(values, ranks)
    return ordered[ranks[0]], ordered[ranks[1]]


def full_range(series, logy=False):
    import numpy as np
    values = [scaled(np.asarray(v, dtype=float), logy) for _, raw, shown in series
              for v in (raw, shown) if v is not None]
    finite = np.concatenate([v[np.isfinite(v)] for v in values]) if values else []
    if not len(finite):
        return None
    return finite.min(), finite.max()


def scaled(values, logy):
    """Values as they lie on the axis: their logarithm on a log axis (<= 0 is not there)."""
    import numpy as np
    if not logy:
        return values
    with np.errstate(divide='ignore', invalid='ignore'):
        return np.where(values > 0, np.log10(np.where(values > 0, values, 1)), np.nan)


def padded(low, high):
    span = high - low
    if span <= 0:
        span = abs(low) * 0.1 or 1.0
        return low - span / 2, high + span / 2
    return low - PAD * span, high + PAD * span


def y_range(series, limit, logy=False):
    """The panel's (low, high) in data units, or None to let matplotlib choose."""
    if limit.mode == 'fixed' and limit.low is not None and limit.high is not None:
        return limit.low, limit.high
    found = (full_range if limit.mode == 'full' else bulk_range)(series, logy)
    if found is None:
        return None
    low, high = padded(*found)
    if logy:
        low, high = 10 ** low, 10 ** high
    if limit.mode == 'fixed':
        low = limit.low if limit.low is not None else min(low, limit.high)
        high = limit.high if limit.high is not None else max(high, limit.low)
        if not low < high:
            return None
    return low, high


def outside(values, low, high):
    """(above, below): masks of the finite values beyond the range."""
    import numpy as np
    values = np.asarray(values, dtype=float)
    with np.errstate(invalid='ignore'):
        finite = np.isfinite(values)
        return finite & (values > high), finite & (values < low)
