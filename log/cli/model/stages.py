"""A run's stages, worked out once for the whole run from the attempts its sources read.

An attempt is one start of the solver: the log's beginning, a new process, "Solving" again, a
restore from a snapshot, or iterations falling back. A source numbers the attempt of every
record it reads, in every table. Then:
- an attempt that starts afresh from iteration 0 begins a new stage, and every record from
  there on belongs to it, whether or not its series was printed before;
- an attempt that starts at an iteration N > 0 that its stage had already passed is a
  resume: its records stay at their real iterations, and the earlier attempts' records of
  that stage after N are superseded (they leave the model);
- any other attempt goes on with its stage.
A stage is named by its train net's file name where the log prints one (and no other stage
has the same), else 'stage N'. Placed 'after' (the default), each stage is drawn after the
one before: it adds the sum of the earlier stages' last iterations to its own.
"""
from __future__ import division

import os

PLACEMENTS = ('after', 'overlay')


class Attempt(object):
    """What a source says of one attempt: how it began ('start', 'solver', 'restore' or
    'fallback') and the train net file it printed, if any."""

    def __init__(self, marker='start', train_net=None):
        self.marker, self.train_net = marker, train_net


class Stage(object):
    """One stage of a run: its number (1-based), its name, the first and last iteration of
    its records as printed, and what placing it after the stages before adds to them."""

    def __init__(self, number, name, first, last, offset):
        self.number, self.name = number, name
        self.first, self.last, self.offset = first, last, offset

    def __repr__(self):
        return 'Stage(%d, %r, %r, %r, %r)' % (self.number, self.name, self.first, self.last,
                                              self.offset)


def by_falls(iters):
    """Attempt numbers of records whose source marks no attempts: a new one wherever the
    iteration falls below the one before."""
    import numpy as np
    iters = np.asarray(iters, dtype=float)
    if not len(iters):
        return np.zeros(0, dtype=np.intp)
    return np.concatenate(([0], np.cumsum(np.diff(iters) < 0))).astype(np.intp)


def by_time(starts, seconds):
    """Attempt numbers of records placed by their times among attempts that begin at the
    times `starts` (ascending): the last attempt begun by each record's time."""
    import numpy as np
    seconds = np.asarray(seconds, dtype=float)
    found = np.searchsorted(np.asarray(starts, dtype=float), seconds, side='right') - 1
    return np.maximum(found, 0).astype(np.intp)


class Plan(object):
    """The stages of a run, and for each table (in the order given) the stage of each record
    and which records are kept (not superseded by a resume)."""

    def __init__(self, stages, stage_of, kept):
        self.stages, self.stage_of, self.kept = stages, stage_of, kept


def plan(tables, attempts=()):
    """The Plan of tables, each (iters, attempt numbers), with the Attempts the source read
    (fewer than its numbers is fine: the rest are unmarked)."""
    import numpy as np
    tables = [(np.asarray(i, dtype=float), np.asarray(a, dtype=np.intp)) for i, a in tables]
    count = max([len(attempts)] + [int(a.max()) + 1 for _, a in tables if len(a)])
    first = np.full(count, np.inf)
    reached = np.full(count, -np.inf)
    for iters, numbers in tables:
        if not len(iters):
            continue
        groups, at = runs_of(numbers)
        first[groups] = np.minimum(first[groups], iters[at])
        fold(np.maximum, reached, numbers, iters)
    stage_of_attempt = np.zeros(count, dtype=np.intp)
    limit = np.full(count, np.inf)  # per attempt: the iteration past which a resume supersedes
    openers = [0]
    stage, stage_max, members = 0, reached[0] if count else -np.inf, [0]
    for a in range(1, count):
        if np.isfinite(first[a]):
            if first[a] == 0:
                stage += 1
                openers.append(a)
                stage_max, members = reached[a], []
            elif first[a] <= stage_max:
                for b in members:
                    limit[b] = min(limit[b], first[a])
                stage_max = max(first[a], reached[a])
            else:
                stage_max = reached[a]
        members.append(a)
        stage_of_attempt[a] = stage
    stage_of, kept = [], []
    lows = np.full(stage + 1, np.inf)
    highs = np.full(stage + 1, -np.inf)
    for iters, numbers in tables:
        keep = iters <= limit[numbers]
        of = stage_of_attempt[numbers]
        stage_of.append(of)
        kept.append(keep)
        fold(np.minimum, lows, of[keep], iters[keep])
        fold(np.maximum, highs, of[keep], iters[keep])
    names = [net_name(attempts, a) for a in openers]
    stages, offset = [], 0.0
    for k in range(stage + 1):
        name = names[k] if names[k] and names.count(names[k]) == 1 else 'stage %d' % (k + 1)
        low, high = (lows[k], highs[k]) if np.isfinite(lows[k]) else (None, None)
        stages.append(Stage(k + 1, name, low, high, offset))
        offset += high if high is not None else 0.0
    return Plan(stages, stage_of, kept)


def runs_of(numbers):
    """(the number of each run of equal numbers, the index where it starts)."""
    import numpy as np
    starts = np.concatenate(([0], np.flatnonzero(np.diff(numbers)) + 1)) if len(numbers) \
        else np.zeros(0, dtype=np.intp)
    return numbers[starts], starts


def fold(ufunc, out, numbers, values):
    """out[n] = ufunc(out[n], every value numbered n). Numbers come in log order, so they
    never fall: each run of them is reduced at once (ufunc.at is slow on old numpy)."""
    import numpy as np
    if not len(numbers):
        return
    if np.any(np.diff(numbers) < 0):
        ufunc.at(out, numbers, values)
        return
    groups, starts = runs_of(numbers)
    out[groups] = ufunc(out[groups], ufunc.reduceat(values, starts))


def net_name(attempts, number):
    if number >= len(attempts) or not attempts[number].train_net:
        return None
    return os.path.basename(attempts[number].train_net.rstrip('/')) or None


def offsets(stages, placement):
    """What each stage adds to its printed iterations on the axis."""
    return [s.offset if placement == 'after' else 0.0 for s in stages]


def boundaries(stages, placement):
    """Where each stage after the first starts on the axis, when they are placed after."""
    return [s.offset for s in stages[1:]] if placement == 'after' else []


def pieces(stage_of):
    """[(stage, first, end)] of the runs of equal stage in a series' records, in order."""
    import numpy as np
    stage_of = np.asarray(stage_of)
    if not len(stage_of):
        return []
    cuts = list(np.nonzero(np.diff(stage_of))[0] + 1)
    starts = [0] + cuts
    ends = cuts + [len(stage_of)]
    return [(int(stage_of[f]), f, e) for f, e in zip(starts, ends)]
