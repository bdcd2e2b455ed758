"""A solver's raw log as the two tables that log.trendchart reads, written beside the log.

    reader.read()
    write_tables(reader, 'run/train.log')
    # ['run/train.log.train.csv', 'run/train.log.test.csv']
    write_tables(reader, 'run/train.log', 'tables')
    # ['tables/train.log.train.csv', 'tables/train.log.test.csv']

The tables are what the reader has read: a caption line, then one record per line: iters,
tm, lr and the output columns, with an empty cell where the log printed nothing.
"""
import os

from log.cli.files import replace_atomically
from log.cli.tables import TEST, TRAIN


def write_tables(reader, path, directory=None):
    """Writes the two tables of the raw log at path, as the reader has read them, beside it
    (or into directory) and returns their names, the training table's first.
    EnvironmentError: a table cannot be written."""
    written = table_paths(path, directory)
    for schema, table in zip((TRAIN, TEST), written):
        write_table(table, schema.caption, getattr(reader, schema.name)())
    return written


def table_paths(path, directory=None):
    """Where the tables of the raw log at path go: beside it, or into directory."""
    if directory is not None:
        path = os.path.join(directory, os.path.basename(path))
    return [path + schema.file_suffix for schema in (TRAIN, TEST)]


def cell(value):
    if value != value:
        return ''
    if abs(value) < 2 ** 53 and value == int(value):
        return '%d' % value
    return repr(value)


def write_table(path, caption, columns):
    # Whoever reads the table meanwhile sees a complete one, old or new.
    lines = [caption]
    lines.extend(','.join(cell(v) for v in row) for row in zip(*columns))
    text = ('\n'.join(lines) + '\n').encode('ascii')
    replace_atomically(path, lambda table: table.write(text))
