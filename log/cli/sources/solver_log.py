"""The solver's own log as a run's source: told by its content, read through log.rawlog's
incremental reader (only appended bytes; a half-written last line waits for its end; a
shrunk or replaced file is read afresh), one file that gives every table of the run. This
is the one file that knows what this format's tables are."""
from log.cli.errors import LogError, os_reason
from log.cli.model.reading import Column, Facts, TableReading
from log.cli.model.stages import Attempt
from log.cli.sources import raw_tables

NAME = 'solver log'
TAKES_TEST_LOG = False  # one file holds the whole run
MAPS_NAMES = True  # --name PRINTED=COLUMN applies
# The tables that --scale thins: the solver's lines and the training net's outputs come at
# every display; a test net prints rarely, each record drawn.
THINNED = ('solver', 'train')
RATE = ('solver', 'lr')
# How far a log's last stamp may lie after the file's time before its year is taken for
# the one before: the widest gap between two time zones' clocks, for a log written on a
# machine in another one.
ZONES_APART = 26 * 3600


def looks_like(head):
    """Does the file's start hold one of the solver's records? ImportError: no reader."""
    from log import rawlog
    return rawlog.looks_raw(head)


def open_run(path, test_log='', names=None, year=None, head=b''):
    if test_log:
        raise LogError(path, 'a raw log gives both tables: give no TEST_LOG with it')
    try:
        return SolverLog(path, names, year)
    except (TypeError, ValueError) as error:
        raise LogError(path, '%s: %s' % (type(error).__name__, error))


class SolverLog(object):
    """A solver's raw log, read through log.rawlog. Where its stamps print no year and
    none is given, the first record's year is the file's, unless the last record would then
    lie after the file's time: it is the year before (a log copied on 3 January of its
    December records)."""
    maps_names = MAPS_NAMES

    def __init__(self, path, names=None, year=None):
        from log import rawlog
        self.path, self.names, self.year = path, names, year
        self.reader = rawlog.Reader(path, names=names, year=year)
        self.line_limit = rawlog.LINE_LIMIT
        self.year_checked = year is not None

    def paths(self):
        return [self.path]

    def read(self, final=False):
        from log import rawlog
        status = self.reader.read()  # which refuses a FIFO or a device put in the log's place
        if status == 'reset' and self.year is None:
            self.reader = rawlog.Reader(self.path, names=self.names)  # a new run: its own year
            self.year_checked = False
            self.reader.read()
        if not self.year_checked and self.reader.start is not None:
            self.year_checked = True
            year = self.year_before()
            if year is not None:
                self.reader = rawlog.Reader(self.path, names=self.names, year=year)
                self.reader.read()
        return status

    def year_before(self):
        """The year before the file's, when the last record read lies after the file's
        time in the file's year; else None."""
        import calendar
        import os
        import time
        reader = self.reader
        last = max([seconds[-1] for seconds in (reader.sparse_series(table)[2]
                                                for table in reader.series_tables())
                    if len(seconds)] or [0.0])
        changed = time.localtime(os.stat(self.path).st_mtime)
        # Stamps are read as UTC, so the file's local time is too.
        if reader.start + last <= calendar.timegm(changed) + ZONES_APART or \
                changed.tm_year <= 1:
            return None
        return changed.tm_year - 1

    def check_started(self):
        if not self.reader.solver_lines:
            raise LogError(self.path, 'a solver log without solver lines')

    def finish(self):
        self.check_started()
        if not len(self.reader.train()[0]) and not len(self.reader.test()[0]):
            raise LogError(self.path, 'a solver log without a training or test record yet')

    def readings(self):
        reader = self.reader
        found = []
        numbered = hasattr(reader, 'record_attempts')
        for table in reader.series_tables():
            names, iters, seconds, records, values = reader.sparse_series(table)
            columns = [Column(name, column, rate=(table, name) == RATE, records=printed)
                       for name, printed, column in zip(names, records, values)]
            found.append(TableReading(table, iters, seconds, columns,
                                      reader.record_attempts(table) if numbered else None,
                                      thinned=table in THINNED))
        return found

    def attempts(self):
        if not hasattr(self.reader, 'attempts'):
            return []
        return [Attempt(marker, train_net) for marker, train_net, _ in self.reader.attempts()]

    def facts(self):
        reader = self.reader
        parameters = reader.parameters() if hasattr(reader, 'parameters') else {}
        return Facts(reader.start, reader.max_iter, parameters, wall_clock=True)

    def counts(self):
        return [('training record', len(self.reader.train()[0])),
                ('test record', len(self.reader.test()[0]))]

    @property
    def skipped_lines(self):
        return self.reader.skipped_lines

    @property
    def unread_lines(self):
        return self.reader.unread_lines

    unread_reason = 'an iteration past a 64-bit count'

    def table_paths(self, directory):
        return raw_tables.table_paths(self.path, directory)

    def write_tables(self, directory):
        """Every table as read so far, written into directory, all or none: their paths
        (none before the solver's first line: finish() says so). LogError naming directory
        when they cannot be written there."""
        if not self.reader.solver_lines:
            return []
        try:
            return raw_tables.write_tables(self.reader, self.path, directory)
        except EnvironmentError as error:
            raise LogError(directory, 'cannot write the tables of %s there: %s'
                           % (self.path, os_reason(error)))

