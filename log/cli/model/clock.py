"""A run's time: where it stands (last iteration, elapsed time, current rate, time left, time
of its last record), said in a few words, and the x axis of --x (iterations, hours since the
run's first record, or the wall-clock date and time)."""
from __future__ import division

import datetime

AXES = ('iteration', 'hours', 'wall')  # what --x takes
AXIS_LABELS = {'iteration': 'iteration', 'hours': 'hours since the first record',
               'wall': 'date and time (as the log prints them)'}
RATE_WINDOW = 300.0  # seconds: the current rate is taken over the last few minutes


class Progress(object):
    """Where a run stands, from the records of its series.

    last_iteration  the iteration of the latest record
    elapsed         seconds from the first record to the latest
    rate            iterations per second over the last RATE_WINDOW seconds of the current
                    stage (or of the attempt since its last resume), or over its last two records
                    when they are further apart; None without two records apart in time
    eta             seconds left up to max_iter at that rate; None when either is unknown
    last_wall       the latest record's wall time, as seconds since the epoch of the time
                    printed (None for a table, whose times count from its start)
    """

    def __init__(self, series, start=None, max_iter=None):
        import numpy as np
        self.max_iter = max_iter
        self.last_iteration = self.elapsed = self.rate = self.eta = self.last_wall = None
        iters = np.concatenate([s.iters for s in series] or [np.empty(0)])
        seconds = np.concatenate([s.seconds for s in series] or [np.empty(0)])
        stage = np.concatenate([s.stage for s in series] or [np.zeros(0, dtype=np.intp)])
        timed = ~np.isnan(seconds)
        if len(iters) and not timed.any():
            # No times (a table whose time column holds no numbers, a log that prints none):
            # the latest record is the last stage's furthest, of any series (a validation
            # after the last training record, say).
            self.last_iteration = iters[stage == stage.max()].max()
            return
        iters, seconds, stage = iters[timed], seconds[timed], stage[timed]
        order = np.argsort(seconds, kind='mergesort')
        iters, seconds, stage = iters[order], seconds[order], stage[order]
        if not len(iters):
            return
        self.last_iteration = iters[-1]
        self.elapsed = seconds[-1] - seconds[0]
        if start is not None:
            self.last_wall = start + seconds[-1]
        # The current stage: from the last record of another stage, or of a resume's
        # earlier attempt (where the iteration fell back).
        before = np.nonzero((stage != stage[-1])[1:] | (np.diff(iters) < 0))[0]
        current = before[-1] + 1 if len(before) else 0
        window = np.nonzero(seconds[current:] >= seconds[-1] - RATE_WINDOW)[0] + current
        first = min(window[0], max(current, len(iters) - 2))
        span = seconds[-1] - seconds[first]
        if span > 0:
            self.rate = (iters[-1] - iters[first]) / span
        if max_iter is not None and self.rate:
            self.eta = max(0.0, (max_iter - iters[-1]) / self.rate)

    def words(self):
        """What it says, in the status line and the title band."""
        if self.last_iteration is None:
            return 'no record yet'
        parts = ['iteration %d' % self.last_iteration]
        if self.max_iter is not None:
            parts[0] += ' of %d' % self.max_iter
        if self.elapsed is not None:
            parts.append('elapsed %s' % duration(self.elapsed))
        if self.rate is not None:
            parts.append('%.3g it/s' % self.rate)
        if self.eta is not None:
            parts.append('ETA %s' % duration(self.eta))
        if self.last_wall is not None:
            parts.append('last record %s' % wall_text(self.last_wall))
        return ', '.join(parts)


def duration(seconds):
    """H:MM:SS, the hours as many as there are."""
    whole = int(round(seconds))
    return '%d:%02d:%02d' % (whole // 3600, whole // 60 % 60, whole % 60)


def wall_time(seconds):
    """Seconds since the epoch of the printed time, as the printed date and time."""
    return datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=seconds)


def wall_text(seconds):
    return wall_time(seconds).strftime('%Y-%m-%d %H:%M:%S')


def x_values(series, axis, start):
    """The series' x on the axis of --x. On the wall axis, matplotlib's date numbers; None
    when the run has no wall time (a table, or a raw log before its first record)."""
    if axis == 'iteration':
        return series.iters
    if axis == 'hours':
        return series.seconds / 3600.0
    if start is None:
        return None
    from matplotlib import dates
    return dates.date2num(wall_time(start)) + series.seconds / 86400.0
