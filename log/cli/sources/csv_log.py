"""A comma-separated log as a source of its table: read by the lines appended since the last
read (through log.rawlog's Lines, the follower every log is read with), and checked against
its schema, each fault one line naming the log. Blocks of plain records are parsed at once
(log/cli/sources/csv_block.py); anything else line by line, which finds the line at fault."""
import math

from log.cli.sources import csv_block
from log.cli.sources.columns import Column
from log.cli.errors import LogError, os_reason
from log.cli.sources.tables import OTHER


def shortened(text, width=60):
    return text if len(text) <= width else text[:width - 3] + '...'


class CsvLog(object):
    """A comma-separated log read incrementally: each read() takes only the lines appended
    since the last one, and a last line without its end waits for it (a line longer than
    log.rawlog.LINE_LIMIT is no record: it is skipped, and counted in skipped_lines). A file
    that shrank, was replaced, or whose first bytes changed is read afresh (a new run).

    With check_values False only the layout is checked (caption, field counts, records),
    and cells are not converted: the module's readers judge them themselves.

    With skip_unreadable, a record that cannot be read (a writer that died mid-line and
    started again leaves one line of two records glued) is no record: it is skipped and
    counted in unread_lines, the first one's fault kept in unread_reason, and reading goes
    on; without, it is a LogError naming its line.
    """

    def __init__(self, path, schema, check_values=True, skip_unreadable=False):
        try:
            from log import rawlog
        except ImportError as error:
            raise LogError(path, 'cannot load log.rawlog, which follows every log: %s' % error)
        self.path = path
        self.schema = schema
        self.check_values = check_values
        self.skip_unreadable = skip_unreadable
        self.lines = rawlog.Lines(path)
        self.clear()

    @property
    def offset(self):
        return self.lines.offset

    @property
    def skipped_lines(self):
        return self.lines.skipped_lines

    def clear(self):
        self.columns = dict((self.schema.columns[i], Column()) for i in self.schema.used)
        self.columns.update((name, Column()) for name in LENIENT_COLUMNS)
        self.records = 0
        self.line_number = 0
        self.caption_line = 0
        self.unread_lines, self.unread_reason = 0, None

    def read(self, final=False):
        """'appended', 'unchanged' or 'reset'. With final, a last line without its end is
        taken too when it is a whole record (the run has stopped writing)."""
        status = 'unchanged'
        before = self.records, self.unread_lines  # a line skipped is news for the watch too
        while True:
            if self.lines.read() == 'reset':
                self.clear()
                status, before = 'reset', (0, 0)
            block = self.lines.take()
            if block:
                self.take_lines(block)
            if not self.lines.more:
                break
        if final:
            partial = self.lines.partial()
            if partial:
                self.take(partial, partial_line=True)
        if status == 'unchanged' and (self.records, self.unread_lines) != before:
            status = 'appended'
        return status

    def take_lines(self, block):
        """Whole lines, each with its end: the caption's line by line, records in bulk where
        they are plain."""
        while block and not self.caption_line:
            line, _, block = block.partition(b'\n')
            self.take(line)
        if not block:
            return
        parsed = csv_block.records(block, self.schema, self.columns, self.check_values)
        if parsed is None:
            for line in block.split(b'\n')[:-1]:
                self.take(line)
            return
        lines, records, columns = parsed
        self.line_number += lines
        self.records += records
        for name, values in columns.items():
            self.columns[name].extend(values)

    def take(self, line, partial_line=False):
        self.line_number += 1
        text = line.decode('latin-1')
        if not text.strip():
            return
        fields = [field.strip() for field in text.split(',')]
        if not self.caption_line:
            self.check_caption(fields, text)
            self.caption_line = self.line_number
            return
        width = len(self.schema.columns)
        if len(fields) != width:
            if not partial_line:  # else still being written
                self.unreadable('%d fields where a %s record has %d (%s)' % (
                    len(fields), self.schema.kind, width, ','.join(self.schema.columns)))
            return
        if self.check_values:
            try:
                values = [number(self.schema.columns[i], fields[i]) for i in self.schema.used]
            except ValueError as error:
                if not partial_line:
                    self.unreadable(str(error))
                return
            for i, value in zip(self.schema.used, values):
                self.columns[self.schema.columns[i]].append(value)
            for name in LENIENT_COLUMNS:
                self.columns[name].append(lenient_number(fields[self.schema.columns.index(name)]))
        self.records += 1

    def unreadable(self, fault):
        """The line just taken is no record: skipped and counted, or a LogError."""
        fault = 'line %d: %s' % (self.line_number, fault)
        if not self.skip_unreadable:
            raise LogError(self.path, fault)
        self.unread_lines += 1
        if self.unread_reason is None:
            self.unread_reason = '%s, %s' % (self.path, fault)

    def check_caption(self, fields, text):
        schema = self.schema
        if schema.is_caption(fields):
            return
        hint = ''
        other = OTHER[schema]
        if other.is_caption(fields):
            hint = ' (this is a %s)' % other.kind
        raise LogError(self.path, 'line %d: expected the caption of a %s, %s; found %s%s'
                       % (self.line_number, schema.kind, schema.caption,
                          shortened(text, 100), hint))

    def finish(self):
        """Checks that the log holds records, once it has been read to its end."""
        if not self.caption_line:
            raise LogError(self.path, 'empty; a %s' % self.schema.describe())
        if not self.records:
            unread = ' (%d unreadable: %s)' % (self.unread_lines, self.unread_reason) \
                if self.unread_lines else ''
            raise LogError(self.path, 'no records after the caption line%s; a %s'
                           % (unread, self.schema.describe()))

    def table(self):
        return dict((name, column.values()) for name, column in self.columns.items())

    def table_paths(self):
        return []  # a table itself

    def write_tables(self):
        return []


# Columns that may hold anything: a cell that is no number is no value (NaN). They give a
# run's time (--x hours, the rate) and its learning rate.
LENIENT_COLUMNS = ('tm', 'lr')


def lenient_number(cell):
    try:
        return float(cell)
    except ValueError:
        return float('nan')


def number(column, cell):
    """A cell as a float: empty is NaN (a gap); nan and inf are taken as written."""
    if cell == '':
        if column == 'iters':
            raise ValueError('iters is empty')
        return float('nan')
    try:
        value = float(cell)
    except ValueError:
        raise ValueError("%s is %r, not a number" % (column, str(shortened(cell, 30))))
    if column == 'iters' and (math.isnan(value) or math.isinf(value)):
        raise ValueError('iters is %s' % cell)
    return value


def check_layout(path, schema):
    """The check made before the module draws a CSV log: caption, fields, records."""
    log = CsvLog(path, schema, check_values=False)
    try:
        log.read(final=True)
    except EnvironmentError as error:
        raise LogError(path, os_reason(error))
    log.finish()
