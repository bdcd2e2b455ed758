"""The runs as the page sees them: each run (log/cli/model/run.py's Run, read through the same
incremental sources as --watch) as its series (log/cli/series.py: table, name, kind, label,
and records of iteration, seconds and value), and what changed since a page's last state, as
events:

    ('runs',   [{run, name, paths}, ...])       at connect, and a run that appears later
    ('reset',  {run, epoch})                    a rewritten log (a new run), or records announced
                                                taken back (a resume): its curves start again
    ('data',   {run, epoch, series, table, name, kind, start, iters, seconds, stage, values})
               (stage: each record's stage, 0 for the first, left out when all are 0; or, in
               place of iters, seconds and stage, 'same_x': the series before it in the batch,
               whose records have the same ones: a table's columns share their x)
    ('status', {run, state, message, readout, grown_at, stages})
                                                live, stale, missing (deleted) or error;
                                                stages: [{number, name, offset}], the offset
                                                what a stage adds to its iterations when
                                                placed after the one before

A page's state is, for each run, its epoch and how many records of each series it holds
('since'); it is sent only what comes after. Every log is parsed once, by the poll; a page
that connects is sent what the readers already hold.
"""
from __future__ import division

import json
import math
import os
import threading
import time

from log.cli.errors import LogError, os_reason
from log.web.clients import Numbers

STALE_MIN = 60.0  # seconds: a run is stale once it has not grown for this long...
STALE_GAPS = 5  # ...or for this many of its usual gaps between records, if longer
GAP_RECORDS = 20  # the usual gap: the median over its last records


def as_list(values):
    return Numbers(values.tolist() if hasattr(values, 'tolist') else values)


def finite_or_none(value):
    if value is None or math.isnan(value) or math.isinf(value):
        return None
    return float(value)


def stale_after(seconds):
    """How long the run may go without a new record before it is shown stale."""
    tail = [s for s in list(seconds[-GAP_RECORDS - 1:]) if not math.isnan(s)]
    gaps = sorted(b - a for a, b in zip(tail, tail[1:]))
    usual = gaps[len(gaps) // 2] if gaps else 0
    return max(STALE_MIN, STALE_GAPS * usual)


class RunFeed(object):
    """One run followed: its sources read, its epoch (one more at each reset), how many
    records of each series have been announced and the last of them, and its state."""

    def __init__(self, index, view, clock):
        self.index = index
        self.view = view
        self.clock = clock
        self.epoch = 0
        self.counts = {}
        self.ends = {}  # by series: its last record announced (last_record)
        self.state, self.message = 'live', ''
        self.grown_at = clock()

    def describe(self):
        return {'run': self.index, 'name': self.view.label,
                'paths': self.view.source.paths()}

    def read(self):
        """'appended', 'unchanged' or 'reset'; a log that is gone or wrong turns the state."""
        status = 'unchanged'
        try:
            status = self.view.poll()
        except LogError as error:
            self.turn('error', str(error))
        except EnvironmentError as error:
            path = getattr(error, 'filename', None) or self.view.path
            if not os.path.exists(path):
                self.turn('missing', '%s: deleted' % path)
            else:
                self.turn('error', '%s: %s' % (path, os_reason(error)))
        else:
            if self.state in ('missing', 'error'):
                self.turn('live', '')
        return status

    def turn(self, state, message):
        self.state, self.message = state, message

    def status(self):
        progress = self.view.progress
        readout = None
        if progress.last_iteration is not None:
            readout = dict((key, finite_or_none(getattr(progress, key))) for key in (
                'last_iteration', 'elapsed', 'rate', 'eta', 'last_wall', 'max_iter'))
            readout['start'] = finite_or_none(self.view.start)
        return {'run': self.index, 'state': self.state, 'message': self.message,
                'readout': readout, 'grown_at': self.grown_at,
                'stages': [{'number': stage.number, 'name': stage.name,
                            'offset': float(stage.offset)} for stage in self.view.stages]}

    def poll(self):
        """The events of what the run's logs gained since the last poll."""
        before = self.state
        status = self.read()
        series = self.view.series
        events = []
        if status == 'reset' or self.taken_back(series):
            self.epoch += 1
            self.counts, self.ends = {}, {}
            events.append(('reset', {'run': self.index, 'epoch': self.epoch}))
        grew = False
        batch = Batch(self)
        for s in series:
            have = self.counts.get(s.label, 0)
            if len(s.iters) > have:
                events.append(('data', batch.data(s, have, len(s.iters))))
                self.counts[s.label] = len(s.iters)
                self.ends[s.label] = last_record(s, len(s.iters))
                grew = True
        now = self.clock()
        if grew:
            self.grown_at = now
            if self.state == 'stale':
                self.state = 'live'
        elif self.state == 'live' and now - self.grown_at > stale_after(self.longest()):
            self.state = 'stale'
        if events or self.state != before:
            events.append(('status', self.status()))
        return events

    def taken_back(self, series):
        """Has the model taken back records it announced: a series gone or shorter, or
        another record where the last one announced was (a resume supersedes the records
        past the iteration it resumes from)? Then the page starts the run again."""
        held = dict((s.label, s) for s in series)
        for label, count in self.counts.items():
            s = held.get(label)
            if s is None or len(s.iters) < count or not same(last_record(s, count),
                                                             self.ends[label]):
                return True
        return False

    def longest(self):
        series = max(self.view.series, key=lambda s: len(s.seconds)) if self.view.series \
            else None
        return series.seconds if series is not None else []

    def catch_up(self, since):
        """The events that bring a page holding since = (epoch, {series: records}) to what
        the run's poll has announced."""
        epoch, held = since if since else (None, {})
        events = []
        if epoch != self.epoch:
            events.append(('reset', {'run': self.index, 'epoch': self.epoch}))
            held = {}
        batch = Batch(self)
        for s in self.view.series:
            count = self.counts.get(s.label, 0)
            have = min(held.get(s.label, 0), count)
            if count > have:
                events.append(('data', batch.data(s, have, count)))
        events.append(('status', self.status()))
        return events


def last_record(s, count):
    """The count-th record of the series: its iteration, time, stage and value."""
    import numpy as np
    i = count - 1
    return np.array([s.iters[i], s.seconds[i], s.stage[i], s.values[i]], dtype=float)


def same(a, b):
    import numpy as np
    return len(a) == len(b) and np.array_equal(a, b, equal_nan=True)


class Batch(object):
    """The data events of one run in one batch: a series whose records have the iterations
    and times of the one sent before it names that one instead of sending them again."""

    def __init__(self, run):
        self.run = run
        self.last = None  # (label, iters, seconds, stage) sent last

    def data(self, s, start, end):
        x = (s.iters[start:end], s.seconds[start:end], s.stage[start:end])
        event = {'run': self.run.index, 'epoch': self.run.epoch, 'series': s.label,
                 'table': s.table, 'name': s.name, 'kind': s.kind, 'start': start,
                 'values': as_list(s.values[start:end])}
        if self.last is not None and all(same(a, b) for a, b in zip(x, self.last[1:])):
            event['same_x'] = self.last[0]
        else:
            event['iters'], event['seconds'] = as_list(x[0]), as_list(x[1])
            if x[2].any():  # all 0 (one stage, most runs): left out
                event['stage'] = as_list(x[2])
            self.last = (s.label,) + x
        return event


class Feed(object):
    """Every run of the page, polled together under one lock: a page that connects is
    brought up to date and registered in the same step, so it misses no event and gets
    none twice."""

    def __init__(self, views, clock=time.time, found=None):
        self.runs = [RunFeed(i, view, clock) for i, view in enumerate(views)]
        self.lock = threading.Lock()
        self.clock, self.found = clock, found

    def poll(self):
        with self.lock:
            events = []
            new = [RunFeed(len(self.runs) + i, view, self.clock)
                   for i, view in enumerate(self.found() if self.found else [])]
            if new:  # a run that appeared in a folder: each page adds it
                self.runs += new
                events.append(('runs', [run.describe() for run in new]))
            for run in self.runs:
                events.extend(run.poll())
            return events

    def connect(self, since, register):
        """The events that bring a page at since ({run: (epoch, {series: records})}) up to
        date; register() is called while no poll can run."""
        with self.lock:
            events = [('runs', [run.describe() for run in self.runs])]
            for run in self.runs:
                events.extend(run.catch_up(since.get(run.index)))
            register()
            return events


def parse_since(text):
    """A page's state as it sends it, JSON: {RUN: [EPOCH, {SERIES: RECORDS}]}; {} for
    anything else."""
    try:
        given = json.loads(text or '{}')
        return dict((int(run), (int(epoch), dict((str(k), int(v)) for k, v in held.items())))
                    for run, (epoch, held) in given.items())
    except (ValueError, TypeError, AttributeError):
        return {}
