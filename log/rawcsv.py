"""A solver's raw log as the two tables that log.trendchart reads, written beside the log.

    if runchart.is_raw('run/train.log'):
        tables = write_tables('run/train.log')
        tables.train, tables.test    # run/train.log.train.csv, run/train.log.test.csv

The tables have a caption line, then one record per line: iters, tm, lr and the output
columns, with an empty cell where the log printed nothing.
"""
import collections

from log import runchart

SUFFIXES = (('train', '.train.csv', runchart.TRAIN), ('test', '.test.csv', runchart.TEST))

Tables = collections.namedtuple('Tables', 'train test test_rows')


class BadLog(Exception):
    """The log can be neither converted nor charted; the message says why."""


def write_tables(path, names=None):
    """Writes the two tables of a raw log beside it and returns their names. BadLog: a raw log
    without solver lines. EnvironmentError: the log cannot be read or a table not written."""
    from log import rawlog
    reader = rawlog.Reader(path, names=names)
    reader.read()
    if not reader.solver_lines:
        raise BadLog('a solver log without solver lines')
    written = {}
    for table, suffix, schema in SUFFIXES:
        columns = getattr(reader, table)()
        written[table] = path + suffix
        write_table(written[table], schema.caption, columns)
    return Tables(written['train'], written['test'], len(reader.test()[0]))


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
