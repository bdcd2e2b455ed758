"""A solver's raw log as the two tables that log.trendchart reads, written beside the log.

    if is_raw_log('run/train.log'):
        tables = write_tables('run/train.log')
        tables.train, tables.test    # run/train.log.train.csv, run/train.log.test.csv

A file counts as a raw log when its start holds a glog record, whatever its name. The tables
have a caption line, then one record per line: iters, tm, lr and the output columns, with an
empty cell where the log printed nothing.
"""
import collections
import os

CAPTIONS = (
    ('train', '.train.csv', 'NumIters,Seconds,LearningRate,bbox_loss,cls_loss,rpn_cls_loss,'
                            'rpn_loss_bbox'),
    ('test', '.test.csv', 'NumIters,Seconds,LearningRate,accuracy,loss'),
)
HEAD_BYTES = 64 * 1024  # a detector's run prints its configuration before the solver starts

Tables = collections.namedtuple('Tables', 'train test test_rows')


class BadLog(Exception):
    """The log can be neither converted nor charted; the message says why."""


def head_of(path):
    """The file's first bytes, or None when it cannot be read (the reader of tables then
    reports that as it always has)."""
    try:
        with open(path, 'rb') as f:
            return f.read(HEAD_BYTES)
    except EnvironmentError:
        return None


def looks_like_table(head):
    first_line = head.split(b'\n', 1)[0]
    return not head or (b'\0' not in head and b',' in first_line)


def is_raw_log(path):
    """Is the file a raw log? False for a table, and for a file that cannot be opened (the
    reader of tables reports that as it always has). BadLog: neither a raw log nor a table."""
    head = head_of(path)
    if head is None:
        return False
    from log import rawlog
    if rawlog.looks_raw(head):
        return True
    if looks_like_table(head):
        return False
    raise BadLog('neither a solver log nor a table')


def write_tables(path, names=None):
    """Writes the two tables of a raw log beside it and returns their names. BadLog: a raw log
    without solver lines. EnvironmentError: the log cannot be read or a table not written."""
    from log import rawlog
    reader = rawlog.Reader(path, names=names)
    reader.read()
    if not reader.solver_lines:
        raise BadLog('a solver log without solver lines')
    written = {}
    for table, suffix, caption in CAPTIONS:
        columns = getattr(reader, table)()
        written[table] = path + suffix
        write_table(written[table], caption, columns)
    return Tables(written['train'], written['test'], len(reader.test()[0]))


def cell(value):
    if value != value:
        return ''
    if abs(value) < 2 ** 53 and value == int(value):
        return '%d' % value
    return repr(value)


def write_table(path, caption, columns):
    # Written whole, then renamed over the old table: whoever reads it meanwhile sees a
    # complete table, old or new.
    lines = [caption]
    lines.extend(','.join(cell(v) for v in row) for row in zip(*columns))
    partial = path + '.partial'
    with open(partial, 'w') as f:
        f.write('\n'.join(lines) + '\n')
    os.rename(partial, path)
