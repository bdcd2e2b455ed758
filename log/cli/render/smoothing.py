"""The smoothed curve of --smooth: a debiased exponential moving average, its default weight
(tests/chart_cases.json records it for the live page), and the weight of each of a run's
series, so that every series is smoothed over the same span of iterations."""
from __future__ import division

import math

# The run chart smooths unless told --smooth 0: at 0.9 each loss's trend reads on a detector
# log of thousands of records, where 0.6 leaves the noise as wide as the trend.
DEFAULT_WEIGHT = 0.9

MAX_BLOCK = 4096  # values averaged at once
SCALE_LIMIT = 150  # decades the weights' powers may span within a block


def smoothed(values, weight):
    """The debiased exponential moving average of the finite values; NaN and infinities
    pass through as they are and do not count as steps. For each finite y:
    last = last * weight + (1 - weight) * y, n += 1, shown = last / (1 - weight ** n).

    Computed a block at a time, without a loop over the values: within a block, the k-th
    average is weight^k * (weight * last + (1 - weight) * the sum of y_j / weight^j up to
    k), a cumulative sum; the block is short enough for those powers to stay in range."""
    import numpy as np
    shown = np.array(values, dtype=float)
    finite = np.isfinite(shown)
    y = shown[finite]
    if not len(y) or weight == 0:
        return shown
    size = int(max(1, min(MAX_BLOCK, SCALE_LIMIT // -math.log10(weight))))
    step = np.arange(size)
    up, down = weight ** -step.astype(float), weight ** step.astype(float)
    average = np.empty(len(y))
    last = 0.0
    for start in range(0, len(y), size):
        block = y[start:start + size]
        n = len(block)
        average[start:start + n] = (weight * last + (1 - weight) * np.cumsum(block * up[:n])) \
            * down[:n]
        last = average[start + n - 1]
    average /= 1 - weight ** np.arange(1, len(y) + 1)
    shown[finite] = average
    return shown


def spacing(iters):
    """The usual distance between a series' records: the median of its steps forward (a
    stage's restart is none); None without one."""
    import numpy as np
    steps = np.diff(np.asarray(iters, dtype=float))
    steps = steps[steps > 0]
    return float(np.median(steps)) if len(steps) else None


def run_weights(weight, iters_of_series):
    """The weight of each of a run's series, given the iterations of each: weight for the
    densest, weight ** (its spacing / the densest's) for a sparser one, so that each is
    smoothed over the same span of iterations. A test every 500 iterations beside training
    records every 20 is then hardly smoothed, where weight on its own few records would
    draw it far behind its values."""
    spacings = [spacing(iters) for iters in iters_of_series]
    known = [step for step in spacings if step]
    if not known or weight == 0:
        return [weight] * len(spacings)
    densest = min(known)
    return [weight ** (step / densest) if step else weight for step in spacings]
