"""A solver's raw log as the two tables that log.trendchart reads, written beside the log.

    reader.read()
    tables = write_tables(reader, 'run/train.log')
    tables.train, tables.test    # run/train.log.train.csv, run/train.log.test.csv

The tables are what the reader has read: a caption line, then one record per line: iters,
tm, lr and the output columns, with an empty cell where the log printed nothing.
"""
import collections

from log import runchart

SUFFIXES = (('train', '.train.csv', runchart.TRAIN), ('test', '.test.csv', runchart.TEST))

Tables = collections.namedtuple('Tables', 'train test')


def write_tables(reader, path):
    """Writes the two tables of the raw log at path, as the reader has read them, beside it
    and returns their names. EnvironmentError: a table cannot be written."""
    written = {}
    for table, suffix, schema in SUFFIXES:
        columns = getattr(reader, table)()
        written[table] = path + suffix
        write_table(written[table], schema.caption, columns)
    return Tables(written['train'], written['test'])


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
    runchart.replace_atomically(path, lambda table: table.write(text))
