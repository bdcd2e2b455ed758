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

from log.cli.files import replace_atomically
from log.cli.sources.tables import FIXED_CAPTION, TEST, TRAIN

# A series table TABLE of a raw log is written beside it under the log's name and this.
SERIES_SUFFIX = '.series.%s.csv'


def write_tables(reader, path, directory):
    """Writes the tables of the raw log at path, as the reader has read them, into directory
    and returns their names: the training table's first, then the test
    table's, then the series tables' in the reader's order. EnvironmentError: a table
    cannot be written."""
    path = table_base(path, directory)
    written = []
    for schema in (TRAIN, TEST):
        written.append(path + schema.file_suffix)
        write_table(written[-1], [schema.caption], reader.table(schema.name),
                    (None,) * schema.fixed + reader.printed(schema.name))
    for table in reader.series_tables():
        names, iters, seconds, values, printed = reader.series(table)
        written.append(path + SERIES_SUFFIX % table)
        write_table(written[-1], [quoted(name) for name in FIXED_CAPTION[:2] + names],
                    (iters, seconds) + values, (None, None) + printed)
    return written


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


def write_table(path, caption, columns, marks):
    """caption: its names; marks: per column, None where every non-NaN value counts as
    printed, or bytes with 1 where the row printed that column's value."""
    marks = [[v == v for v in column] if mark is None else bytearray(mark)
             for column, mark in zip(columns, marks)]
    lines = [','.join(caption)]
    lines.extend(','.join(cell(v, p) for v, p in zip(values, printed))
                 for values, printed in zip(zip(*columns), zip(*marks)))
    text = '\n'.join(lines) + '\n'
    if not isinstance(text, bytes):
        # A printed name's bytes are given back as the log had them.
        text = text.encode('utf-8', 'surrogateescape')
    # Whoever reads the table meanwhile sees a complete one, old or new.
    replace_atomically(path, lambda table: table.write(text))
