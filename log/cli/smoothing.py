"""The smoothed curve of --smooth: a debiased exponential moving average."""
from __future__ import division

import math


def is_finite(value):
    return not (math.isnan(value) or math.isinf(value))


def smoothed(values, weight):
    """The debiased exponential moving average of the finite values; NaN and infinities
    pass through as they are and do not count as steps."""
    shown = []
    last = 0.0
    steps = 0
    for y in values:
        if not is_finite(y):
            shown.append(y)
            continue
        last = last * weight + (1 - weight) * y
        steps += 1
        shown.append(last / (1 - weight ** steps))
    return shown
