"""Where a run's tables come from: the logs named on the command line opened as sources
behind one interface, which the one-shot chart and --watch both read through.

A source (csv_log.CsvLog, raw_log.RawLog and raw_log.RawTests) has
    path            the log it reads, as named in messages
    read(final)     takes what the log holds now: 'appended', 'unchanged' or 'reset' (a new
                    run); with final, the run has stopped writing
    finish()        LogError when the log, read to its end, holds nothing to chart
    table()         its table as read so far: a sequence of values by column name
    table_paths()   where write_tables() writes
    skipped_lines   lines too long to be a record, skipped so far
    write_tables()  the tables it is the only source of, written beside the log: their paths
                    (errors.TablesNotWritten when they cannot be: a warning, not a failure)
"""
import os

from log.cli.sources.csv_log import CsvLog
from log.cli.errors import LogError, TablesNotWritten, os_reason
from log.cli.sources.raw_log import RawLog, RawTests, is_raw
from log.cli.sources.tables import TEST, TRAIN


class Run(object):
    """The logs of one run: where the training and the test table come from."""

    def __init__(self, train_source, test_source=None):
        self.train_source = train_source
        self.test_source = test_source

    def sources(self):
        return [s for s in (self.train_source, self.test_source) if s is not None]

    def read(self, final=False):
        """True when a table changed since the last read."""
        changed = False
        for source in self.sources():
            try:
                changed = source.read(final=final) != 'unchanged' or changed
            except EnvironmentError as error:
                if final or os.path.exists(source.path):
                    raise LogError(source.path, os_reason(error))
                # Gone for the moment (being replaced): keep the chart as it is.
        return changed

    def finish(self):
        """The tables, once the logs have been read to their end and hold records."""
        for source in self.sources():
            source.finish()
        return self.tables()

    def tables(self):
        test = self.test_source.table() if self.test_source is not None else None
        return self.train_source.table(), test

    def skipped_lines(self):
        """Lines too long to be a record, skipped so far, in all its logs."""
        return sum(source.skipped_lines for source in self.sources())

    def table_paths(self):
        return [path for source in self.sources() for path in source.table_paths()]

    def write_tables(self, warn):
        """The tables that only the logs hold (a raw log's), written beside them as read so
        far: their paths. warn(error) is told of each log whose tables cannot be written."""
        paths = []
        for source in self.sources():
            try:
                paths.extend(source.write_tables())
            except TablesNotWritten as error:
                warn(error)
        return paths


def check_files(train_log, test_log):
    """Both logs named must be there: a test log that is not is an error, not silence."""
    for path, role in ((train_log, TRAIN.kind), (test_log, TEST.kind)):
        if path and not os.path.isfile(path):
            reason = 'no such file' if not os.path.exists(path) else 'not a file'
            raise LogError(path, '%s (the %s)' % (reason, role))


def names_refused(train_log):
    return LogError(train_log, 'a table, not a raw log: --name is for the outputs of a raw log')


def open_run(train_log, test_log, names=None, year=None, tables_dir=None):
    """The run's sources, after checking that the logs are there. A raw log gives both;
    year is the year of its first record where its stamps print none; its tables are
    written into tables_dir, or beside it."""
    check_files(train_log, '')
    if is_raw(train_log):
        if test_log:
            raise LogError(train_log, 'a raw log gives both tables: give no TEST_LOG with it')
        try:
            raw = RawLog(train_log, names, year, tables_dir)
        except (TypeError, ValueError) as error:
            raise LogError(train_log, '%s: %s' % (type(error).__name__, error))
        return Run(raw, RawTests(raw))
    if names:
        raise names_refused(train_log)
    check_files('', test_log)
    test = CsvLog(test_log, TEST) if test_log else None
    return Run(CsvLog(train_log, TRAIN), test)
