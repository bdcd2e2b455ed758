"""A solver's raw log as CSV tables written into the directory asked for (--tables DIR): the
two tables that log.trendchart reads, and every series the log prints, one table per series
table of the reader.

    reader.read()
    write_tables(reader, 'run/train.log', 'tables')
    # ['tables/train.log.train.csv', 'tables/train.log.test.csv', ...]

Each table is a caption line, then one record per line. The module's tables hold iters, tm,
lr and the output columns; a series table holds iters, the seconds since the log's first
record, and each name as the log prints it, in first-printed order. A printed nan is written
as nan; a value that the log did not print is an empty cell.
"""
import os

from log.cli.files import replace_all_atomically
from log.cli.sources.tables import FIXED_CAPTION, TEST, TRAIN

# A series table TABLE of a raw log is written beside it under the log's name and this.
SERIES_SUFFIX = '.series.%s.csv'


def write_tables(reader, path, directory):
    """Writes the tables of the raw log at path, as the reader has read them, into directory
    and returns their names: the training table's first, then the test
    table's, then the series tables' in the reader's order. All or none: each is written
    under a temporary name first, and renamed into place once every one is whole.
    EnvironmentError: a table cannot be written (none was, then)."""
    path = table_base(path, directory)
    tables = []
    for schema in (TRAIN, TEST):
        columns = reader.table(schema.name)
        marks = (None,) * schema.fixed + reader.printed(schema.name)
        tables.append((path + schema.file_suffix,
                       layout_lines([schema.caption], columns, marks)))
    for table in reader.series_tables():
        names, iters, seconds, records, values = reader.sparse_series(table)
        tables.append((path + SERIES_SUFFIX % table,
                       series_lines([quoted(name) for name in FIXED_CAPTION[:2] + names],
                                    iters, seconds, records, values)))
    # Whoever reads a table meanwhile sees a complete one, old or new.
    replace_all_atomically([(name, writer(lines)) for name, lines in tables])
    return [name for name, _ in tables]


def table_base(path, directory):
    """The name that a raw log's tables are named after in directory: the log's own."""
    return os.path.join(directory, os.path.basename(path))


def table_paths(path, directory):
    """Where the module's two tables of the raw log at path go (its series tables beside)."""
    return [table_base(path, directory) + schema.file_suffix for schema in (TRAIN, TEST)]


def quoted(name):
    """A caption's name as CSV writes it: within quotes where it holds a comma or a quote."""
    if ',' in name or '"' in name:
        return '"%s"' % name.replace('"', '""')
    return name


def cell(value, printed=True):
    if not printed:
        return ''
    if value != value:
        return 'nan'
    if abs(value) < 2 ** 53 and value == int(value):
        return '%d' % value
    return repr(value)


def layout_lines(caption, columns, marks):
    """A table's lines, made as they are written. caption: its names; marks: per column,
    None where every non-NaN value counts as printed, or bytes with 1 where the row printed
    that column's value."""
    yield ','.join(caption)
    marks = [[v == v for v in column] if mark is None else bytearray(mark)
             for column, mark in zip(columns, marks)]
    for values, printed in zip(zip(*columns), zip(*marks)):
        yield ','.join(cell(v, p) for v, p in zip(values, printed))


def series_lines(caption, iters, seconds, records, values):
    """A series table's lines from what each name printed (its records and values): a
    record's line holds a cell for every name, empty where it printed none, so only one
    line is ever laid out in full."""
    yield ','.join(caption)
    printed = [[] for _ in iters]  # per record: (column, cell)
    for column, (at, column_values) in enumerate(zip(records, values)):
        for record, value in zip(at, column_values):
            printed[record].append((column + 2, cell(value)))
    width = len(caption)
    for record, (iteration, second) in enumerate(zip(iters, seconds)):
        cells = [''] * width
        cells[0], cells[1] = cell(iteration), cell(second)
        for column, text in printed[record]:
            cells[column] = text
        printed[record] = None
        yield ','.join(cells)


def writer(lines):
    """What writes the lines into a file, each ended by a newline."""
    def write(table):
        for line in lines:
            line += '\n'
            if not isinstance(line, bytes):
                # A printed name's bytes are given back as the log had them.
                line = line.encode('utf-8', 'surrogateescape')
            table.write(line)
    return write
