"""The runs as the page sees them, read through the same incremental sources as --watch
(log/cli/sources.py): each run's tables (one x of iterations and seconds, a column per
series), and what changed since a page's last state, as events:

    ('runs',   [{run, name, paths}, ...])       at connect
    ('reset',  {run, epoch})                    a rewritten log (a new run): its curves start again
    ('data',   {run, epoch, table, start, names, kinds, labels, iters, seconds, values})
    ('status', {run, state, message, readout})  live, stale, missing (deleted) or error

A page's state is, for each run, its epoch and how many records of each table it holds
('since'); it is sent only what comes after. Every log is parsed once, by the poll; a page
that connects is sent what the readers already hold.
"""
from __future__ import division

import math
import os
import threading
import time

from log.cli import sources
from log.cli.errors import LogError, os_reason
from log.cli.tables import TEST, TRAIN
from log.web.clients import Numbers

LOSS, SCORE, RATE = 'loss', 'score', 'lr'
RATE_RECORDS = 20  # the rate is that of the last records of the current stage
STALE_MIN = 60.0  # seconds: a run is stale once it has not grown for this long...
STALE_GAPS = 5  # ...or for this many of its usual gaps between records, if longer


def kind_of(name):
    """A loss by its name, the learning rate, or else a score (accuracy, mAP, ...)."""
    if name == 'lr':
        return RATE
    return LOSS if 'loss' in name.lower() else SCORE


def label_of(table, name):
    return ('train_' if table == 'train' else table + ' ') + name


def with_every_column(schema):
    """The table's schema with its time and learning-rate columns read too (the page's hours
    and wall x, and its learning-rate panel)."""
    import copy
    full = copy.copy(schema)
    full.used = list(range(len(schema.columns)))
    return full


def open_run(train_log, test_log, names=None):
    run = sources.open_run(train_log, test_log, names)
    for source in run.sources():
        if hasattr(source, 'schema'):  # a CSV log: read its tm and lr as well
            source.schema = with_every_column(source.schema)
            source.clear()
    return run


def tables_of(run):
    """[(table, names, iters, seconds, columns)] of what the run's sources hold now."""
    found = []
    for schema, table in zip((TRAIN, TEST), run.tables()):
        if table is None:
            continue
        # The learning rate once, from the training table.
        skipped = ('iters', 'tm') if schema is TRAIN else ('iters', 'tm', 'lr')
        names = [c for c in schema.columns if c in table and c not in skipped]
        found.append((schema.name, names, table['iters'], table['tm'],
                      [table[name] for name in names]))
    return found


def as_list(values):
    return Numbers(values.tolist() if hasattr(values, 'tolist') else values)


def finite_or_none(value):
    return value if value is not None and not (math.isnan(value) or math.isinf(value)) else None


def stage_start(iters, end):
    """The first index of the stage that record end-1 belongs to (the iteration count starts
    again at a new stage)."""
    start = end - 1
    while start > 0 and iters[start - 1] < iters[start]:
        start -= 1
    return start


def readout(iters, seconds, start_wall, max_iter):
    """What the page shows of a run: its last iteration, its rate over its last records,
    the time left at that rate (with the run's max_iter), and the last record's time."""
    n = len(iters)
    if not n:
        return None
    last = n - 1
    first = max(stage_start(iters, n), last - RATE_RECORDS)
    rate = None
    if last > first and seconds[last] > seconds[first]:
        rate = (iters[last] - iters[first]) / (seconds[last] - seconds[first])
    eta = None
    if rate and max_iter is not None and max_iter > iters[last]:
        eta = (max_iter - iters[last]) / rate
    wall = None if start_wall is None else start_wall + seconds[last]
    return dict((key, finite_or_none(value)) for key, value in (
        ('iteration', iters[last]), ('rate', rate), ('eta', eta), ('seconds', seconds[last]),
        ('wall', wall)))


def stale_after(seconds):
    """How long the run may go without a new record before it is shown stale."""
    tail = list(seconds[-RATE_RECORDS - 1:])
    gaps = sorted(b - a for a, b in zip(tail, tail[1:]))
    usual = gaps[len(gaps) // 2] if gaps else 0
    return max(STALE_MIN, STALE_GAPS * usual)


class RunFeed(object):
    """One run followed: its sources read, its epoch (one more at each reset), how many
    records of each table have been announced, and its state."""

    def __init__(self, index, name, run, clock):
        self.index = index
        self.name = name
        self.run = run
        self.clock = clock
        self.epoch = 0
        self.counts = {}
        self.state, self.message = 'live', ''
        self.grown_at = clock()
        self.start_wall = None
        self.last_readout = None

    def describe(self):
        return {'run': self.index, 'name': self.name,
                'paths': [source.path for source in self.run.sources()]}

    def read(self):
        """'appended', 'unchanged' or 'reset'; a log that is gone or wrong turns the state."""
        status = 'unchanged'
        try:
            for source in self.run.sources():
                result = source.read()
                if result == 'reset' or status == 'unchanged':
                    status = result
        except LogError as error:
            self.turn('error', str(error))
            return status
        except EnvironmentError as error:
            path = getattr(error, 'filename', None) or self.run.train_source.path
            if not os.path.exists(path):
                self.turn('missing', '%s: deleted' % path)
            else:
                self.turn('error', '%s: %s' % (path, os_reason(error)))
            return status
        if self.state in ('missing', 'error'):
            self.turn('live', '')
        return status

    def turn(self, state, message):
        self.state, self.message = state, message

    def tables(self):
        return tables_of(self.run)

    def source_of_time(self):
        """The wall time of the run's start: the raw reader's own, or the training log's
        last change less the seconds of its last record (a table keeps no date)."""
        reader = getattr(self.run.train_source, 'reader', None)
        start = getattr(reader, 'start', None)
        return start

    def max_iter(self):
        reader = getattr(self.run.train_source, 'reader', None)
        return getattr(reader, 'max_iter', None)

    def status(self, tables):
        read = None
        for table, names, iters, seconds, columns in tables:
            if table == TRAIN.name and len(iters):
                if self.start_wall is None:
                    self.start_wall = self.source_of_time()
                if self.start_wall is None:
                    try:
                        mtime = os.stat(self.run.train_source.path).st_mtime
                        self.start_wall = mtime - seconds[-1]
                    except OSError:
                        pass
                read = readout(iters, seconds, self.start_wall, self.max_iter())
        return {'run': self.index, 'state': self.state, 'message': self.message,
                'readout': read, 'grown_at': self.grown_at}

    def poll(self):
        """The events of what the run's logs gained since the last poll."""
        before = self.state
        status = self.read()
        tables = self.tables()
        events = []
        shrunk = any(len(iters) < self.counts.get(table, 0)
                     for table, _, iters, _, _ in tables)
        if status == 'reset' or shrunk:
            self.epoch += 1
            self.counts = {}
            self.start_wall = None
            events.append(('reset', {'run': self.index, 'epoch': self.epoch}))
        grew = False
        for entry in tables:
            table, iters = entry[0], entry[2]
            have = self.counts.get(table, 0)
            if len(iters) > have:
                events.append(('data', self.data(entry, have)))
                self.counts[table] = len(iters)
                grew = True
        now = self.clock()
        if grew:
            self.grown_at = now
            if self.state == 'stale':
                self.state = 'live'
        elif self.state == 'live' and now - self.grown_at > stale_after(self.train_seconds(tables)):
            self.state = 'stale'
        if grew or events or self.state != before:
            events.append(('status', self.status(tables)))
        return events

    def train_seconds(self, tables):
        for table, _, _, seconds, _ in tables:
            if table == TRAIN.name:
                return seconds
        return []

    def data(self, entry, start):
        table, names, iters, seconds, columns = entry
        return {'run': self.index, 'epoch': self.epoch, 'table': table, 'start': start,
                'names': names, 'kinds': [kind_of(name) for name in names],
                'labels': [label_of(table, name) for name in names],
                'iters': as_list(iters[start:]), 'seconds': as_list(seconds[start:]),
                'values': dict((name, as_list(column[start:]))
                               for name, column in zip(names, columns))}

    def catch_up(self, since):
        """The events that bring a page holding since = (epoch, {table: records}) to what
        the run's readers hold now."""
        epoch, held = since if since else (None, {})
        events = []
        if epoch != self.epoch:
            events.append(('reset', {'run': self.index, 'epoch': self.epoch}))
            held = {}
        tables = self.tables()
        for entry in tables:
            table, iters = entry[0], entry[2]
            have = min(held.get(table, 0), self.counts.get(table, 0))
            count = self.counts.get(table, 0)
            if count > have:
                events.append(('data', self.data((table, entry[1], iters[:count],
                                                  entry[3][:count],
                                                  [c[:count] for c in entry[4]]), have)))
        events.append(('status', self.status(tables)))
        return events


class Feed(object):
    """Every run of the page, polled together under one lock: a page that connects is
    brought up to date and registered in the same step, so it misses no event and gets
    none twice."""

    def __init__(self, runs, clock=time.time):
        self.runs = [RunFeed(i, name, run, clock) for i, (name, run) in enumerate(runs)]
        self.lock = threading.Lock()

    def poll(self):
        with self.lock:
            events = []
            for run in self.runs:
                events.extend(run.poll())
            return events

    def connect(self, since, register):
        """The events that bring a page at since ({run: (epoch, {table: records})}) up to
        date; register() is called while no poll can run."""
        with self.lock:
            events = [('runs', [run.describe() for run in self.runs])]
            for run in self.runs:
                events.extend(run.catch_up(since.get(run.index)))
            register()
            return events


def parse_since(text):
    """A page's state as it sends it: 'RUN.EPOCH.TRAIN.TEST,...' ({} for anything else)."""
    since = {}
    for part in (text or '').split(','):
        fields = part.split('.')
        if len(fields) != 4 or not all(f.isdigit() for f in fields):
            continue
        run, epoch, train, test = [int(f) for f in fields]
        since[run] = (epoch, {TRAIN.name: train, TEST.name: test})
    return since
