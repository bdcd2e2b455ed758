"""TensorBoard event files as a run's source: a directory of them is one run (its files
merged in their names' order, as TensorBoard reads a run), or one such file given alone.
Each file is read through log.rawlog's Events (only appended records; one cut off at the
end waits for the rest; a record whose CRC fails is counted and never read), and every
scalar tag is a series by its name. A step that goes back is a resume, by the model's rule."""
import os

from log.cli.errors import LogError
from log.cli.model.reading import Column, Facts, TableReading
from log.cli.model.run import counted
from log.cli.model.series import as_floats, is_rate, record_numbers

NAME = 'event file'
TAKES_TEST_LOG = False  # a run's files hold all of it
MAPS_NAMES = False
MARK = 'tfevents'  # in the name of every event file, as TensorBoard tells one
TABLE = 'scalars'


def looks_like(head):
    """Does the file start with a TFRecord? ImportError: no reader."""
    from log import rawlog
    return rawlog.looks_events(head)


def event_files(directory):
    """The event files directly in directory, in their names' order (sorted by bytes, as
    TensorBoard sorts them); [] when it cannot be listed."""
    try:
        names = os.listdir(directory)
    except EnvironmentError:
        return []
    return [os.path.join(directory, name) for name in sorted(names)
            if MARK in name and os.path.isfile(os.path.join(directory, name))]


def looks_like_directory(path):
    """Is path a directory that holds an event file of its own (a run)?"""
    return os.path.isdir(path) and bool(event_files(path))


def open_run(path, test_log='', names=None, year=None, head=b''):
    if test_log:
        raise LogError(path, 'event files hold the whole run: give no TEST_LOG with them')
    try:
        from log import rawlog
    except ImportError as error:
        raise LogError(path, 'cannot load log.rawlog, which reads event files: %s' % error)
    return EventRun(path, rawlog)


class EventRun(object):
    """A run's event files: the files of a directory (new ones joined as they appear), or
    one file."""
    maps_names = MAPS_NAMES

    def __init__(self, path, rawlog):
        self.path = path
        self.rawlog = rawlog
        self.line_limit = rawlog.RECORD_LIMIT
        self.directory = os.path.isdir(path)
        self.files = []  # (path, rawlog.Events), in the names' order

    def paths(self):
        return [file_path for file_path, _ in self.files] or [self.path]

    def refresh_files(self):
        """'appended' when new files came after those read, 'reset' when a file read went
        away or a new one sorts before one read (the records read so far are no longer the
        run's first), else 'unchanged'."""
        found = event_files(self.path) if self.directory else [self.path]
        known = [file_path for file_path, _ in self.files]
        if found == known:
            return 'unchanged'
        kept = dict(self.files)
        self.files = [(p, kept.get(p) or self.rawlog.Events(p)) for p in found]
        return 'appended' if found[:len(known)] == known else 'reset'

    def read(self, final=False):
        status = self.refresh_files()
        for _, events in self.files:
            got = events.read()
            if got == 'reset':
                status = 'reset'
            elif got == 'appended' and status == 'unchanged':
                status = 'appended'
        return status

    def finish(self):
        if not self.files:
            raise LogError(self.path, 'no event file (a file whose name holds %r)' % MARK)
        if not any(TABLE in events.series_tables() for _, events in self.files):
            raise LogError(self.path, 'no scalar in its event files yet (%s)' % ', '.join(
                counted(events.events, 'event') for _, events in self.files))

    @property
    def start(self):
        starts = [events.start for _, events in self.files if events.start is not None]
        return min(starts) if starts else None

    def readings(self):
        import numpy as np
        parts = [events.sparse_series(TABLE) for _, events in self.files
                 if TABLE in events.series_tables()]
        if not parts:
            return []
        tags = []
        for names, _, _, _, _ in parts:
            tags += [tag for tag in names if tag not in tags]
        sizes = [len(steps) for _, steps, _, _, _ in parts]
        steps = np.concatenate([np.frombuffer(part[1], dtype=float) if len(part[1])
                                else np.empty(0) for part in parts])
        seconds = np.concatenate([np.frombuffer(part[2], dtype=float) if len(part[2])
                                  else np.empty(0) for part in parts])
        start = self.start
        if start is not None:
            seconds = seconds - start
        # Each tag's records only, numbered among every file's records in order.
        offsets = np.concatenate(([0], np.cumsum(sizes)[:-1])).astype(np.intp)
        found = dict((tag, ([], [])) for tag in tags)
        for (names, _, _, records, values), offset in zip(parts, offsets):
            for tag, at, column in zip(names, records, values):
                found[tag][0].append(record_numbers(at) + offset)
                found[tag][1].append(as_floats(column))
        columns = [Column(tag, np.concatenate(found[tag][1]), rate=is_rate(tag),
                          records=np.concatenate(found[tag][0])) for tag in tags]
        return [TableReading('', steps, seconds, columns, None, thinned=True)]

    def attempts(self):
        return []

    def facts(self):
        return Facts(self.start, None, {}, wall_clock=True)

    def counts(self):
        return [('event', sum(events.events for _, events in self.files))]

    @property
    def skipped_lines(self):
        return sum(events.skipped_records for _, events in self.files)

    @property
    def corrupt_records(self):
        return sum(events.corrupt_records for _, events in self.files)

    def table_paths(self, directory):
        return []

    def write_tables(self, directory):
        return []
