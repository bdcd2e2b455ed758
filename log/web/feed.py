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
    ('status', {run, state, message, readout, written_at, stale_after, stages, parameters})
                                                state: see run_state, or missing (deleted),
                                                unreadable (a symlink loop, no permission)
                                                or error; written_at: the logs' own time
                                                (newest mtime), for the page to say how
                                                long ago; stale_after: the pause allowed;
                                                stages: [{number, name, offset}], the offset
                                                what a stage adds to its iterations when
                                                placed after the one before; parameters:
                                                the run's hyperparameters, as printed
    ('settings', {smooth, parameters, palette, kinds})  at connect, before 'runs': the
                                                defaults the page starts from when its link
                                                names none, the hyperparameters' order, the
                                                chart's palette (one run's series take it in
                                                turn) and its kinds of panel, in order
    ('colours',  {colours})                     after 'runs': each run's colour, as the run
                                                chart gives it among that many runs
    ('panels',   {plans, weights, twins, drawn_by})  after 'colours', and when it
                                                changes: the run chart's panels by kind and
                                                its series drawn once for two (panel_plan.py)

A page's state is, for each run, its epoch and how many records of each series it holds
('since'); it is sent only what comes after. Every log is parsed once, by the poll; a page
that connects is sent what the readers already hold, read from the model piece by piece as
it is sent (CatchUp), never copied for it.
"""
from __future__ import division

import collections
import contextlib
import errno
import itertools
import json
import math
import os
import threading
import time

from log.cli.errors import LogError, os_reason
from log.cli.model.reading import HYPERPARAMETERS
from log.cli.render.chart import PANELS
from log.cli.render.colours import PALETTE, run_colours
from log.cli.render.smoothing import DEFAULT_WEIGHT
from log.web.clients import Numbers, event_bytes
from log.web.panel_plan import PanelPlan

STALE_MIN = 60.0  # seconds: a run is stale once its logs were not written for this long...
STALE_GAPS = 5  # ...or for this many of its usual gaps between records, if longer
GAP_RECORDS = 20  # the usual gap: the median over its last records
PIECE = 4096  # records of a series in one data event of a catch-up
PIECES_BYTES = 32 * 1024 * 1024  # the catch-ups' encoded pieces kept for the next pages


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


def written_at(paths):
    """When the run's logs were last written (their newest mtime), or None."""
    times = []
    for path in paths:
        try:
            times.append(os.stat(path).st_mtime)
        except OSError:
            pass
    return max(times) if times else None


def run_state(progress, written, now, pause):
    """Where a readable run stands, from its last record and its logs' own time: waiting (no
    record yet), finished (its last iteration reached max_iter), stale (its logs not written
    for longer than pause) or running."""
    if progress.last_iteration is None:
        return 'waiting'
    if progress.max_iter is not None and progress.last_iteration >= progress.max_iter:
        return 'finished'
    if written is not None and now - written > pause:
        return 'stale'
    return 'running'


UNREADABLE = (errno.ELOOP, errno.EACCES, errno.EPERM)


def failure_of(error, path):
    """(state, message) of a log that could not be read."""
    if getattr(error, 'errno', None) in UNREADABLE:
        return 'unreadable', '%s: %s' % (path, os_reason(error))
    if not os.path.lexists(path):
        return 'missing', '%s: deleted' % path
    return 'error', '%s: %s' % (path, os_reason(error))


def page_settings():
    """What the page starts from unless its link says otherwise: the run chart's defaults,
    and the order in which every view shows a run's hyperparameters."""
    return {'smooth': DEFAULT_WEIGHT, 'parameters': list(HYPERPARAMETERS),
            'palette': list(PALETTE),
            'kinds': [[kind, title, ratio] for kind, _, ratio, title in PANELS]}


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
        self.state, self.message = 'waiting', ''
        self.written = None  # the logs' newest mtime, as last read
        self.announced = (0, None, {})  # epoch, series and series by label of the last poll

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
            self.turn(*failure_of(error, getattr(error, 'filename', None) or self.view.path))
        else:
            self.written = written_at(self.view.source.paths()) or self.written
            self.turn(run_state(self.view.progress, self.written, self.clock(),
                                stale_after(self.longest())), '')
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
                'readout': readout, 'written_at': self.written,
                'stale_after': stale_after(self.longest()),
                'stages': [{'number': stage.number, 'name': stage.name,
                            'offset': float(stage.offset)} for stage in self.view.stages],
                'parameters': dict(self.view.facts.parameters)}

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
        batch = Batch(self.index, self.epoch)
        for s in series:
            have = self.counts.get(s.label, 0)
            if len(s.iters) > have:
                events.append(('data', batch.data(s, have, len(s.iters))))
                self.counts[s.label] = len(s.iters)
                self.ends[s.label] = last_record(s, len(s.iters))
        if self.announced[0] != self.epoch or self.announced[1] is not series:
            self.announced = (self.epoch, series, dict((s.label, s) for s in series))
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
        """What brings a page holding since = (epoch, {series: records}) to what the run's
        poll has announced, as a CatchUp: the records it lacks are named here and read from
        the model only as they are sent."""
        epoch, held = since if since else (None, {})
        first = []
        if epoch != self.epoch:
            first.append(('reset', {'run': self.index, 'epoch': self.epoch}))
            held = {}
        lacking = []
        for s in self.view.series:
            count = self.counts.get(s.label, 0)
            have = min(held.get(s.label, 0), count)
            if count > have:
                lacking.append((s.label, have, count))
        return CatchUp(self, first, lacking, self.status())


class CatchUp(object):
    """A page's catch-up of one run, encoded: its first events, then the records it lacks in
    pieces of at most PIECE records (at multiples of PIECE, so that pages share them), each
    read from the series of the last poll as it is sent (a page keeps no copy of the
    history), then the run's status. Within an epoch the records announced never change; a
    catch-up that sees the epoch move on stops sending the old one's records, and the reset
    follows in the stream."""

    def __init__(self, run, first, lacking, status):
        self.run = run
        self.epoch = run.epoch
        self.first, self.lacking, self.status = first, lacking, status

    def encoded(self, pieces):
        with pieces.used():
            for data in self.pieces_of(pieces):
                yield data

    def pieces_of(self, pieces):
        for name, payload in self.first:
            yield event_bytes(name, payload)
        batch = Batch(self.run.index, self.epoch)
        low = min([have for _, have, _ in self.lacking] or [0]) // PIECE * PIECE
        high = max([count for _, _, count in self.lacking] or [0])
        for at in range(low, high, PIECE):
            for label, have, count in self.lacking:
                epoch, _, held = self.run.announced
                if epoch != self.epoch:
                    break
                s, start, end = held.get(label), max(have, at), min(at + PIECE, count)
                if s is None or end <= start or end > len(s.iters):
                    continue
                same_x = batch.sent_x(s, start, end)
                yield pieces.get((self.run.index, epoch, label, start, end, same_x),
                                 lambda: event_bytes('data', batch.data(s, start, end, same_x)))
        yield event_bytes('status', self.status)


class Pieces(object):
    """The catch-ups' data events as encoded, for every page that is sent the same records:
    by run, epoch, series, records and the series it names for its x (same_x), which within
    an epoch never change; the last PIECES_BYTES of them, while a catch-up is being sent."""

    def __init__(self, limit=None):
        self.limit = PIECES_BYTES if limit is None else limit
        self.kept = collections.OrderedDict()
        self.size = 0
        self.users = 0
        self.lock = threading.Lock()

    @contextlib.contextmanager
    def used(self):
        with self.lock:
            self.users += 1
        try:
            yield
        finally:
            with self.lock:
                self.users -= 1
                if not self.users:
                    self.kept.clear()
                    self.size = 0

    def get(self, key, make):
        with self.lock:
            data = self.kept.get(key)
            if data is not None:
                self.kept.move_to_end(key)
                return data
        data = make()
        with self.lock:
            if key not in self.kept:
                self.kept[key] = data
                self.size += len(data)
            while self.size > self.limit and self.kept:
                self.size -= len(self.kept.popitem(last=False)[1])
        return data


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

    def __init__(self, index, epoch):
        self.index, self.epoch = index, epoch
        self.last = None  # (label, iters, seconds, stage) sent last

    def sent_x(self, s, start, end):
        """The series sent last, when its records had the x of s's start..end; else None,
        and s's x are the last sent."""
        x = (s.iters[start:end], s.seconds[start:end], s.stage[start:end])
        if self.last is not None and all(same(a, b) for a, b in zip(x, self.last[1:])):
            return self.last[0]
        self.last = (s.label,) + x
        return None

    def data(self, s, start, end, same_x=False):
        """The data event of s's records start..end (same_x: sent_x's answer, asked here
        when not given)."""
        if same_x is False:
            same_x = self.sent_x(s, start, end)
        event = {'run': self.index, 'epoch': self.epoch, 'series': s.label,
                 'table': s.table, 'name': s.name, 'kind': s.kind, 'start': start,
                 'values': as_list(s.values[start:end])}
        if same_x is not None:
            event['same_x'] = same_x
        else:
            event['iters'] = as_list(s.iters[start:end])
            event['seconds'] = as_list(s.seconds[start:end])
            if s.stage[start:end].any():  # all 0 (one stage, most runs): left out
                event['stage'] = as_list(s.stage[start:end])
        return event


class Feed(object):
    """Every run of the page, polled together under one lock, each poll that had events
    numbered (sequence): a page that connects is told the number of the last poll its
    catch-up covers, so it misses no event and gets none twice."""

    def __init__(self, views, clock=time.time, found=None):
        self.runs = [RunFeed(i, view, clock) for i, view in enumerate(views)]
        self.lock = threading.Lock()
        self.clock, self.found = clock, found
        self.colours = {'colours': run_colours(len(self.runs))}
        self.plan = PanelPlan(clock)
        self.sequence = 0
        self.pieces = Pieces()

    def poll(self):
        with self.lock:
            events = []
            new = [RunFeed(len(self.runs) + i, view, self.clock)
                   for i, view in enumerate(self.found() if self.found else [])]
            if new:  # a run that appeared in a folder: each page adds it
                self.runs += new
                self.colours = {'colours': run_colours(len(self.runs))}
                events.append(('runs', [run.describe() for run in new]))
                events.append(('colours', self.colours))
            for run in self.runs:
                events.extend(run.poll())
            panels = self.plan.update([run.view for run in self.runs],
                                      any(name == 'data' for name, _ in events))
            if panels is not None:
                events.append(('panels', panels))
            if events:
                self.sequence += 1
            return events

    def connect(self, since):
        """(sequence, the encoded events) for a page at since ({run: (epoch, {series:
        records})}): they bring it up to date with the polls up to sequence, and are read
        from the model and encoded as they are taken."""
        with self.lock:
            runs = event_bytes('runs', [run.describe() for run in self.runs])
            catch_ups = [run.catch_up(since.get(run.index)) for run in self.runs]
            sequence = self.sequence
            panels = [event_bytes('panels', self.plan.payload)] if self.plan.payload else []
        return sequence, itertools.chain(
            [event_bytes('settings', page_settings()), runs,
             event_bytes('colours', self.colours)] + panels,
            *(catch_up.encoded(self.pieces) for catch_up in catch_ups))


class BadQuery(ValueError):
    """A page's state that is none: its one-line reason."""


def parse_since(text):
    """A page's state as it sends it, JSON: {RUN: [EPOCH, {SERIES: RECORDS}]} (an empty
    text: {}), with runs, epochs and records counts of at least 0; BadQuery otherwise."""
    try:
        given = json.loads(text or '{}')
    except RecursionError:
        raise BadQuery('since: nested too deep')
    except ValueError:
        raise BadQuery('since: not JSON')
    if not isinstance(given, dict):
        raise BadQuery('since: not an object of runs')
    return dict((count(run, 'run'), held_of(state)) for run, state in given.items())


def held_of(state):
    if not (isinstance(state, list) and len(state) == 2 and isinstance(state[1], dict)):
        raise BadQuery('since: a run\'s state is not [epoch, {series: records}]')
    return count(state[0], 'epoch'), dict((series, count(records, 'records count'))
                                          for series, records in state[1].items())


def count(value, what):
    """A whole number of at least 0, as JSON or as a run's key gives it."""
    if isinstance(value, str) and value.isdigit() and value.isascii():
        value = int(value)
    if isinstance(value, bool) or not isinstance(value, int) or value < 0:
        raise BadQuery('since: a %s is not a whole number of at least 0' % what)
    return value
