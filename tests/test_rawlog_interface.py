# The raw solver-log reader's interface: its tables' columns, each table by its name, what
# looks like a raw log, its errors and bad arguments, and numbers read as float() reads them.
import errno

import pytest

from conftest import fixture_path
from log import rawlog
from rawlog_logs import outputs, read_whole, read_whole_text, record, rows


def test_columns_are_the_schemas_of_the_tables():
    assert rawlog.TRAIN_COLUMNS == ('iters', 'tm', 'lr', 'bbox_loss', 'cls_loss', 'rpn_cls_loss',
                                    'rpn_loss_bbox')
    assert rawlog.TEST_COLUMNS == ('iters', 'tm', 'lr', 'accuracy', 'loss')
    reader = read_whole(fixture_path('real', 'classifier-b.raw.log'))
    assert len(reader.train()) == 7 and len(reader.test()) == 5
    assert reader.train()[0] is not reader.train()[0]


def test_every_table_by_its_name():
    from log import schemas
    assert rawlog.TABLES == schemas.TABLES
    for name, columns in rawlog.TABLES:
        assert getattr(rawlog, name.upper() + '_COLUMNS') is columns
    reader = read_whole(fixture_path('real', 'classifier-b.raw.log'))
    assert rows(reader.table('train')) == rows(reader.train()) != []
    assert rows(reader.table(u'test')) == rows(reader.test()) != []
    with pytest.raises(ValueError) as raised:
        reader.table('val')
    assert str(raised.value) == "table: 'val' is no table of the log (train, test)"
    with pytest.raises(ValueError) as raised:
        reader.table('train\0')
    assert str(raised.value) == "table: 'train\\x00' is no table of the log (train, test)"
    with pytest.raises(TypeError):
        reader.table(1)
    with pytest.raises(ValueError):
        rawlog.Reader.__new__(rawlog.Reader).table('train')


@pytest.mark.parametrize('data, raw', [
    (b'NumIters,Seconds,LearningRate,accuracy,loss\n0,1,0.1,0.5,2\n', False),
    (b'', False),
    (b'\x00\x01\x02 not a log', False),
    (b'Called with args:\n{}\nI0301 15:50:06.546828 26779 solver.cpp:48] Init', True),
    (b'speed: 0I0415 10:04:44.000001 17038 solver.cpp:228] Iteration 20', True),
    (b'\r\nI0520 23:59:59.500000 1 solver.cpp:279] Solving SmallNet\r\n', True),
    (bytearray(b'W0101 00:00:00.0 1 a.cc:1] x'), True),
    (b'I20230415 14:30:32.965677 30715 solver.cpp:218] Iteration 0, loss = 1', True),
    (b'speed: 0I20230415 10:04:44.000001 17038 solver.cpp:228] Iteration 20', True),
    (b'12I20230415 10:04:44.000001 17038 solver.cpp:228] Iteration 20', True),
    (b'I2023041 10:04:44.000001 17038 solver.cpp:228] Iteration 20', False),
])
def test_looks_raw(data, raw):
    assert rawlog.looks_raw(data) is raw


def test_looks_raw_on_the_real_logs():
    for name in ('classifier-b.raw.log', 'detector-d.raw.log'):
        with open(fixture_path('real', name), 'rb') as f:
            assert rawlog.looks_raw(f.read(4096))
    with open(fixture_path('real', 'classifier-b.test.csv'), 'rb') as f:
        assert not rawlog.looks_raw(f.read())


def test_a_missing_or_unreadable_file_raises_with_errno_and_name(tmpdir):
    missing = str(tmpdir.join('missing.log'))
    reader = rawlog.Reader(missing)
    with pytest.raises(EnvironmentError) as raised:
        reader.read()
    assert (raised.value.errno, raised.value.filename) == (errno.ENOENT, missing)
    with pytest.raises(EnvironmentError) as raised:
        rawlog.Reader(str(tmpdir)).read()
    assert raised.value.errno == errno.EISDIR


@pytest.mark.parametrize('arguments, error, text', [
    (dict(names=['loss']), TypeError, 'names must be a dict'),
    (dict(names={'x': 'iters'}), ValueError, "'iters' is no output column of the tables "
     "(bbox_loss, cls_loss, rpn_cls_loss, rpn_loss_bbox, accuracy, loss)"),
    (dict(names={'x': 1}), TypeError, 'a column must be a string'),
    (dict(names={1: 'loss'}), TypeError, 'an output name must be a string'),
    (dict(year=0), ValueError, 'year must be from 1 to 9999'),
    (dict(year='2017'), TypeError, ''),
    (dict(year=2017.9), TypeError, ''),  # on either family, not cut to 2017
    # the whole name, a NUL byte shown as such
    (dict(names={'a': 'lo\0ss'}), ValueError, "names: 'lo\\x00ss' is no output column"),
])
def test_bad_arguments(arguments, error, text):
    with pytest.raises(error) as raised:
        rawlog.Reader('x.log', **arguments)
    assert text in str(raised.value)


def test_a_path_with_a_nul_byte_or_of_no_path_type_is_refused():
    with pytest.raises((TypeError, ValueError)):
        rawlog.Reader('a\0b')
    with pytest.raises(TypeError):
        rawlog.Reader(12)


def test_a_reader_without_init_refuses_calls():
    reader = rawlog.Reader.__new__(rawlog.Reader)
    with pytest.raises(ValueError):
        reader.read()
    with pytest.raises(ValueError):
        reader.offset


TOKENS = ['0', '-0', '1.', '.5', '-.5', '1e5', '1E-5', '1e-007', '4.16633e-05', '0.000577397',
          '123456789012345', '1234567890123456', '9007199254740993', '0.1234567890123456789',
          '00000000000000000012.5', '1e22', '1e23', '1e-22', '1e-23', '3.14159e+00',
          '1e-400', '1e400', '-1e400', '0.' + '0' * 400 + '1', '7.5e-310',
          '2.2250738585072011e-308', '1.7976931348623157e308', 'nan', '-nan', 'NaN', 'inf',
          '-inf', 'Infinity', '+1.5', '+-1', '--1', '1e', '1e+', '.', '-', '1.2.3', '0x10',
          '1,5', '1e+07', '12e0345']


def test_values_are_read_as_float_reads_them():
    def as_float(token):
        try:
            return float(token)
        except ValueError:
            return float('nan')
    for after in ('', '\t(* 1 = 1 loss)', '\x0b', ' (* 0.5 = 1 loss)'):
        text = record('10:00:00.0', 'Iteration 1, loss = 1') + ''.join(
            record('10:00:00.1', '    Test net output #0: loss = %s%s' % (token, after))
            for token in TOKENS)
        got = read_whole_text(text).test()[4]
        assert [repr(v) for v in got] == [repr(as_float(t)) for t in TOKENS]


# Up to 18 digits are exact before the one rounding; longer ones round once as well. An
# iteration past what 64 bits count is no record (a double would read it rounded, or as
# infinity, and the stages after it would be lost), and its lines are counted.
ITERATIONS = ['0', '007', '123456789012345678', '6249979066121302517', '14705193143269049553',
              '18446744073709551615', '0000000000000000000000042']
PAST_A_COUNT = ['18446744073709551616', '1907749702105799827506710', '9' * 400]


def test_iterations_are_read_as_float_reads_them_up_to_a_64_bit_count():
    text = ''.join(
        record('10:00:%02d.0' % i, 'Iteration %s, loss = 1' % n)
        + outputs('Train', '10:00:%02d.1' % i, [('loss_bbox', '1')])
        + record('10:00:%02d.2' % i, 'Iteration %s, lr = 0.5' % n)
        for i, n in enumerate(PAST_A_COUNT[:1] + ITERATIONS + PAST_A_COUNT[1:]))
    reader = read_whole_text(text)
    train = rows(reader.train())
    assert [repr(r[0]) for r in train] == [repr(float(n)) for n in ITERATIONS]
    assert [r[2] for r in train] == [0.5] * len(ITERATIONS)  # each lr found its iteration
    assert (reader.unread_lines, reader.skipped_lines) == (2 * len(PAST_A_COUNT), 0)
    solver = reader.series('solver')
    assert [repr(i) for i in solver[1]] == [repr(float(n)) for n in ITERATIONS]


def test_outputs_after_an_iteration_past_a_count_are_booked_at_no_other_iteration():
    text = (record('10:00:00.0', 'Iteration 20, loss = 1')
            + outputs('Train', '10:00:00.1', [('acc', '1')])
            + record('10:00:01.0', 'Iteration %s, loss = 2' % PAST_A_COUNT[0])
            + outputs('Train', '10:00:01.1', [('acc', '2')])
            + record('10:00:02.0', 'Iteration 0, loss = 3')
            + outputs('Train', '10:00:02.1', [('acc', '3')]))
    reader = read_whole_text(text)
    names, iters, _, records, values = reader.sparse_series('train')
    assert (names, list(iters), list(values[0])) == (('acc',), [20.0, 0.0], [1.0, 3.0])
    assert reader.unread_lines == 1
