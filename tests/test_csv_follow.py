# A CSV log followed as it grows, through the follower every log is read with: an unfinished
# last line waits for its end, a line past the limit is skipped and still counted, every
# kind of line end reads alike, a file written afresh in place is a new run, and blocks of
# plain records are parsed in bulk with exactly the values and messages of the line-by-line
# reading.
import os

import pytest

from log.cli.sources import csv_block
from log.cli.sources import csv_log
from log.cli.errors import LogError
from log.cli.sources.tables import TEST, TRAIN
from shared import TRAIN_CAPTION


def record(n, run=0):
    return '%d,%d.5,0.01,%r,%g,0.5,%d\n' % (20 * n, n, 1.0 / (n + 3), 2.0 / (n + 1), run)


def rows(first, last, run=0):
    return ''.join(record(n, run) for n in range(first, last))


def test_an_unfinished_last_line_waits_for_its_end(tmpdir):
    path = tmpdir.join('train.csv')
    head = TRAIN_CAPTION + '\n' + rows(0, 50)
    path.write(head + '1000,50.5,0.01,0.25')  # the run is writing this record
    log = csv_log.CsvLog(str(path), TRAIN)
    assert log.read() == 'appended' and log.records == 50
    for _ in range(3):
        assert log.read() == 'unchanged'
    with open(str(path), 'a') as growing:
        growing.write(',0.5,0.5,7\n')
    assert log.read() == 'appended' and log.records == 51
    assert list(log.table()['rpn_loss_bbox'][-2:]) == [0.0, 7.0]
    assert log.offset == path.size()


def test_a_line_longer_than_the_limit_is_skipped_and_line_numbers_still_count_it(tmpdir):
    from log import rawlog
    path = tmpdir.join('train.csv')
    path.write(TRAIN_CAPTION + '\n' + rows(0, 3))
    log = csv_log.CsvLog(str(path), TRAIN)
    log.read()
    long_line = '9' * (rawlog.LINE_LIMIT + 10)
    with open(str(path), 'a') as growing:
        growing.write(long_line[:len(long_line) // 2])  # no line end yet
        growing.flush()
        assert log.read() == 'unchanged'
        growing.write(long_line[len(long_line) // 2:] + '\n' + rows(3, 5) + 'x' * 1200 + '\n'
                      + rows(5, 40) + 'bad\n')
    with pytest.raises(LogError) as raised:
        log.read()
    # Line 1 is the caption, 2-4 records, 5 the long line, 6-7 records, 8 a short line
    # that is no record, ...: the line numbers still count the skipped line.
    assert str(raised.value).startswith('%s: line 8: 1 fields where' % path)
    assert (log.records, log.skipped_lines) == (5, 1)


def test_line_ends_of_every_kind_read_alike(tmpdir):
    text = TRAIN_CAPTION + '\n' + rows(0, 6)
    tables = []
    for end in ('\n', '\r\n', '\r'):
        path = tmpdir.join('train%d.csv' % len(tables))
        path.write(text.replace('\n', end).encode('ascii'), 'wb')
        log = csv_log.CsvLog(str(path), TRAIN)
        assert log.read() == 'appended'
        tables.append(list(log.table()['rpn_loss_bbox']))
    assert tables[0] == tables[1] == tables[2] and len(tables[0]) == 6


def test_a_log_written_afresh_in_place_with_the_same_caption_is_a_new_run(tmpdir):
    path = tmpdir.join('train.csv')
    path.write(TRAIN_CAPTION + '\n' + rows(0, 4, run=1))
    log = csv_log.CsvLog(str(path), TRAIN)
    assert log.read() == 'appended'
    inode = os.stat(str(path)).st_ino
    # The new run truncates the same file and has written more than the old one had.
    with open(str(path), 'r+') as same:
        same.truncate(0)
        same.write(TRAIN_CAPTION + '\n' + rows(0, 9, run=2))
    assert os.stat(str(path)).st_ino == inode
    assert log.read() == 'reset'
    assert list(log.table()['rpn_loss_bbox']) == [2.0] * 9
    assert log.read() == 'unchanged'


# Cells as logs print them; each must read as float() reads it, in bulk as line by line.
CELLS = ['0.1', '1e-3', '-2.5E+02', '3', '.5', '5.', 'nan', 'NaN', 'inf', '-inf', 'Infinity',
         '+1', '1.0000000000000002', '2.2250738585072014e-308', '123456789012345678901',
         '0.30000000000000004', '4.9e-324', '']


def test_bulk_parsing_gives_the_values_of_float(tmpdir):
    # tm and lr too: they are read leniently, but a number in them is read as float() does.
    lines = ['%d,%s,%s,%s,%s,%s,1\n' % (i, cell, cell, cell, CELLS[-1 - i % len(CELLS)], cell)
             for i, cell in enumerate(CELLS * 50)]
    path = tmpdir.join('train.csv')
    path.write(TRAIN_CAPTION + '\r\n\n' + ''.join(lines) + '\r\n')
    log = csv_log.CsvLog(str(path), TRAIN)
    taken, take = [], log.take
    log.take = lambda line, partial_line=False: (taken.append(line), take(line))
    log.read()
    assert taken == [TRAIN_CAPTION.encode('ascii')]  # the records all in bulk
    assert log.records == len(lines)
    table = log.table()
    for i, line in enumerate(lines):
        want = [float(cell or 'nan') for cell in line.split(',')]
        got = [float(table[column][i]) for column in TRAIN.columns]
        assert repr(got) == repr(want), line


@pytest.mark.parametrize('line, fault', [
    ('120,0,0,1,1,x,1', "line 7: rpn_cls_loss is 'x', not a number"),
    ('120,0,0,1,1,1', 'line 7: 6 fields where a training log record has 7'),
    ('120,0,0,1,1,1,1,1', 'line 7: 8 fields where a training log record has 7'),
    (',0,0,1,1,1,1', 'line 7: iters is empty'),
    ('nan,0,0,1,1,1,1', 'line 7: iters is nan'),
    ('"1",0,0,1,1,1,1', "line 7: iters is '\"1\"', not a number"),
    ('1,0,0,1,NA,1,1', "line 7: cls_loss is 'NA', not a number"),
    ('1,0,0,1\r1,1,1,1', 'line 7: 4 fields where a training log record has 7'),
], ids=['not a number', 'a field missing', 'a field more', 'iters empty', 'iters nan',
        'quoted', 'NA', 'a carriage return ends a line'])
def test_a_fault_amid_plain_records_names_its_line(tmpdir, line, fault):
    path = tmpdir.join('train.csv')
    path.write(TRAIN_CAPTION + '\n' + rows(0, 5) + line + '\n' + rows(6, 3000))
    with pytest.raises(LogError) as raised:
        csv_log.CsvLog(str(path), TRAIN).read()
    assert str(raised.value).startswith('%s: %s' % (path, fault))


@pytest.mark.parametrize('schema, check_values', [(TRAIN, True), (TRAIN, False),
                                                  (TEST, True)])
def test_plain_records_are_read_in_bulk_not_line_by_line(tmpdir, monkeypatch, schema,
                                                         check_values):
    caption = ','.join(('NumIters', 'Seconds', 'LearningRate') + schema.outputs)
    record_of = (lambda n: '%d,1,0.1,%g,%g\n' % (n, 1.0 / (n + 1), n % 3)) if schema is TEST \
        else (lambda n: record(n))
    path = tmpdir.join('log.csv')
    path.write(caption + '\n' + ''.join(record_of(n) for n in range(20000)))
    log = csv_log.CsvLog(str(path), schema, check_values)
    taken = []
    real_take = log.take
    log.take = lambda line, partial_line=False: (taken.append(line), real_take(line,
                                                                               partial_line))
    log.read()
    with open(str(path), 'a') as growing:
        growing.write(''.join(record_of(n) for n in range(20000, 50000)))
    assert log.read() == 'appended' and log.records == 50000
    assert taken == [caption.encode('ascii')]  # only the caption, line by line
    if check_values:
        assert len(log.table()['iters']) == 50000
        assert log.table()['iters'][-1] == (49999 if schema is TEST else 20 * 49999)


def test_a_block_that_is_not_plain_is_left_to_the_line_by_line_reading():
    block = b'0,0,0,1,1,1,1\n   \n1,0,0,1,1,1,1\n'  # a line of spaces: blank, but not plainly
    columns = ['iters', 'cls_loss']
    assert csv_block.records(block, TRAIN, columns, True) is None
    parsed = csv_block.records(b'0,0,0,1,1,1,1\n\r\n\n1,0,0,1,2,1,1\n', TRAIN, columns, True)
    assert parsed[:2] == (4, 2) and list(parsed[2]['cls_loss']) == [1.0, 2.0]
