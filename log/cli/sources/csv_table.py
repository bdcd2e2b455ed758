"""Comma-separated tables as a run's source: a training table and a test table (either may
be given alone), each a caption line, then one record per line (log/cli/sources/tables.py
says what each holds). They print no attempts: a stage begins where the training table's
iteration falls, and a test record belongs to the stage that its time falls in."""
from log.cli.model import stages
from log.cli.model.reading import Column, Facts, TableReading
from log.cli.sources.csv_log import CsvLog
from log.cli.sources.tables import TEST, TRAIN

NAME = 'table'
TAKES_TEST_LOG = True
MAPS_NAMES = False


def looks_like(head):
    first_line = head.replace(b'\r', b'\n').split(b'\n', 1)[0]
    return not head or (b'\0' not in head and b',' in first_line)


def caption_of(head):
    line = head.replace(b'\r', b'\n').split(b'\n', 1)[0].decode('latin-1')
    return [field.strip() for field in line.split(',')]


def open_run(path, test_log='', names=None, year=None, head=b''):
    """The run of a training table and its test table; a table whose caption is a test
    table's, given alone, is a run of its test records."""
    if not test_log and head and TEST.is_caption(caption_of(head)):
        return TableRun(None, followed(path, TEST))
    return TableRun(followed(path, TRAIN), followed(test_log, TEST) if test_log else None)


def followed(path, schema):
    """A table of the run: a record that cannot be read is skipped and counted, so that a
    watch goes on past it."""
    return CsvLog(path, schema, skip_unreadable=True)


class TableRun(object):
    """A training table and its test table, read incrementally."""
    maps_names = MAPS_NAMES

    def __init__(self, train, test):
        self.train, self.test = train, test
        self.path = (train or test).path
        from log import rawlog
        self.line_limit = rawlog.LINE_LIMIT

    def logs(self):
        return [log for log in (self.train, self.test) if log is not None]

    def paths(self):
        return [log.path for log in self.logs()]

    def read(self, final=False):
        status = 'unchanged'
        for log in self.logs():
            result = log.read(final=final)
            if result == 'reset' or status == 'unchanged':
                status = result
        return status

    def finish(self):
        for log in self.logs():
            log.finish()

    def readings(self):
        import numpy as np
        found, starts = [], None
        for log, schema in ((self.train, TRAIN), (self.test, TEST)):
            if log is None:
                continue
            table = log.table()
            numbers = stages.by_falls(table['iters'])
            if schema is TEST and starts is not None and timed(table['tm']):
                numbers = stages.by_time(starts, table['tm'])
            elif schema is TRAIN and timed(table['tm']):
                starts = np.asarray(table['tm'], dtype=float)[
                    np.concatenate(([0], np.nonzero(np.diff(numbers))[0] + 1))]
            columns = [Column(name, table[name]) for name in schema.outputs]
            if schema is TRAIN or self.train is None:
                # The test table repeats the training table's rate.
                columns.append(Column('lr', table['lr'], rate=True))
            found.append(TableReading(schema.name, table['iters'], table['tm'], columns,
                                      numbers, thinned=schema is TRAIN))
        return found

    def attempts(self):
        return []

    def facts(self):
        return Facts()

    def counts(self):
        return [(kind, log.records) for kind, log in (
            ('training record', self.train), ('test record', self.test)) if log is not None]

    @property
    def skipped_lines(self):
        return sum(log.skipped_lines for log in self.logs())

    @property
    def unread_lines(self):
        return sum(log.unread_lines for log in self.logs())

    @property
    def unread_reason(self):
        return next((log.unread_reason for log in self.logs() if log.unread_reason), None)

    def table_paths(self, directory):
        return []  # tables themselves

    def write_tables(self, directory):
        return []


def timed(seconds):
    """Times that can place records: every one a number, none before the one before."""
    import numpy as np
    seconds = np.asarray(seconds, dtype=float)
    return bool(len(seconds)) and np.all(np.isfinite(seconds)) and np.all(np.diff(seconds) >= 0)
