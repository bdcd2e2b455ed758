"""A solver's raw log as the source of both tables: told from a table by its content, read
through log.rawlog's incremental reader, and written out as its two tables and its series
tables."""
import os

from log.cli.sources import raw_tables
from log.cli.errors import LogError, TablesNotWritten, os_reason
from log.cli.files import open_regular
from log.cli.sources.tables import TEST, TRAIN

HEAD_BYTES = 64 * 1024  # a detector's run prints its configuration before the solver starts


class RawLog(object):
    """A solver's raw log, read through log.rawlog: one file that gives both tables, read
    incrementally by the reader itself (only appended bytes; a half-written last line
    waits for its end; a shrunk or replaced file is read afresh). It is the source of the
    training table; RawTests is the source of its test table."""

    def __init__(self, path, names=None, year=None, tables_dir=None):
        from log import rawlog
        self.path = path
        self.tables_dir = tables_dir  # None: beside the log
        self.reader = rawlog.Reader(path, names=names, year=year)

    def read(self, final=False):
        return self.reader.read()  # which refuses a FIFO or a device put in the log's place

    def check_started(self):
        if not self.reader.solver_lines:
            raise LogError(self.path, 'a solver log without solver lines')

    def finish(self):
        self.check_started()
        if not len(self.reader.train()[0]) and not len(self.reader.test()[0]):
            raise LogError(self.path, 'a solver log without a training or test record yet')

    def table(self):
        return dict(zip(TRAIN.columns, self.reader.train()))

    @property
    def skipped_lines(self):
        return self.reader.skipped_lines

    def table_paths(self):
        return raw_tables.table_paths(self.path, self.tables_dir)

    def write_tables(self):
        """The two tables and the series tables as read so far, written beside the log or
        into tables_dir: their paths. TablesNotWritten when they cannot be written beside
        the log (the chart can do without them); LogError naming tables_dir when they
        cannot be written there."""
        self.check_started()
        try:
            return raw_tables.write_tables(self.reader, self.path, self.tables_dir)
        except EnvironmentError as error:
            if self.tables_dir is not None:
                raise LogError(self.tables_dir, 'cannot write the tables of %s there: %s'
                               % (self.path, os_reason(error)))
            raise TablesNotWritten(
                os.path.dirname(self.path) or os.curdir,
                'cannot write the tables of %s in this directory: %s; drawn without them '
                '(--tables DIR writes them elsewhere)' % (self.path, os_reason(error)))


class RawTests(object):
    """The test table of a raw log: read, checked and written with its training table."""

    def __init__(self, raw_log):
        self.raw_log = raw_log
        self.path = raw_log.path

    skipped_lines = 0  # its raw log's reader counts them

    def read(self, final=False):
        return 'unchanged'

    def finish(self):
        pass

    def table(self):
        return dict(zip(TEST.columns, self.raw_log.reader.test()))

    def table_paths(self):
        return []

    def write_tables(self):
        return []


def head_of(path):
    """The file's first bytes, or None when it cannot be read (the reader of tables then
    reports that as it always has). LogError when it is not a regular file."""
    try:
        with open_regular(path) as f:
            return f.read(HEAD_BYTES)
    except EnvironmentError:
        return None


def looks_like_table(head):
    first_line = head.split(b'\n', 1)[0]
    return not head or (b'\0' not in head and b',' in first_line)


def is_raw(path):
    """Is the file a solver's raw log (by its content: its start holds a solver's log record,
    whatever its name)? False for a table, and for a file that cannot be opened (the reader
    of tables reports that as it always has). LogError when it is neither a raw log nor a
    table."""
    head = head_of(path)
    if head is None:
        return False
    try:
        from log import rawlog
    except ImportError as error:
        # Without the raw-log reader, tables can still be drawn.
        if looks_like_table(head):
            return False
        raise LogError(path, 'cannot load the raw-log reader: %s' % error)
    if rawlog.looks_raw(head):
        return True
    if looks_like_table(head):
        return False
    raise LogError(path, 'neither a solver log nor a table')
