"""A run's stages: where a log's iteration count starts again, a new stage of the same run
begins. By default each stage is placed after the one before on the iteration axis (its
iterations counted on from the previous stage's last one); --stages overlay draws every
stage from its own iteration 0, over the ones before."""
from __future__ import division

PLACEMENTS = ('after', 'overlay')
# The shade of a series in each stage: its colour mixed with black (below 0) or white (above
# 0), so that a series keeps its hue while its stages stay apart.
SHADE_STEPS = (0.0, -0.4, 0.4, -0.65)


def starts(x):
    """Index of the first record of each stage: 0, then each record whose iteration is
    below the one before."""
    import numpy as np
    x = np.asarray(x, dtype=float)
    if not len(x):
        return [0]
    return [0] + list(np.nonzero(np.diff(x) < 0)[0] + 1)


def pieces(x):
    """[(first, end)] index ranges of the stages of x."""
    first = starts(x)
    return list(zip(first, first[1:] + [len(x)]))


def offsets(x, placement):
    """What each stage of x adds to its iterations: 0 for every stage when overlaid, else
    the sum of the stages' last iterations before it."""
    import numpy as np
    x = np.asarray(x, dtype=float)
    shifts, total = [], 0.0
    for first, end in pieces(x):
        shifts.append(total if placement == 'after' else 0.0)
        if end > first:
            total += x[end - 1]
    return shifts


def placed(x, shifts):
    """The iterations of x on the axis, stage k moved by shifts[k] (a log with more stages
    than shifts continues from its own last stage)."""
    import numpy as np
    x = np.asarray(x, dtype=float)
    out = x.copy()
    extra = shifts[-1] if shifts else 0.0
    for k, (first, end) in enumerate(pieces(x)):
        if k < len(shifts):
            shift = shifts[k]
        else:
            extra += x[first - 1] if first else 0.0
            shift = extra
        out[first:end] += shift
    return out


def boundaries(shifts):
    """Where each stage after the first starts on the axis (the previous stage's end)."""
    return list(shifts[1:]) if any(shifts) else []


def shade(colour, stage):
    """The colour of a series in the stage (0 is the first): lighter in each later one."""
    from matplotlib.colors import to_hex, to_rgb
    mix = SHADE_STEPS[stage % len(SHADE_STEPS)]
    if not mix:
        return colour
    if mix < 0:
        return to_hex([c * (1 + mix) for c in to_rgb(colour)])
    return to_hex([c + (1 - c) * mix for c in to_rgb(colour)])


def label(series_label, stage, count):
    """A series' legend text in the stage, when the run has more than one."""
    return series_label if count < 2 else '%s, stage %d' % (series_label, stage + 1)
