# The raw solver-log reader log.rawlog: the real logs against the tables made from them, a small
# log for each oddity that real logs show, reads in arbitrary pieces, files that shrink or are
# replaced, and its errors. Runs on Python 2 and 3 alike and needs only the built module.
import array
import csv
import errno
import math
import os
import random
import subprocess
import sys

import pytest

from conftest import fixture_path
from isolated import run_script
from log import rawlog


def rows(columns):
    """The table as a list of row tuples, None for an empty (NaN) cell."""
    assert all(isinstance(c, array.array) and c.typecode == 'd' for c in columns)
    assert len(set(len(c) for c in columns)) <= 1
    return [tuple(None if math.isnan(v) else v for v in row) for row in zip(*columns)]


def csv_rows(path):
    with open(path) as f:
        records = list(csv.reader(f))[1:]
    return [tuple(float(cell) if cell else None for cell in record) for record in records]


def tables(reader):
    return rows(reader.train()), rows(reader.test())


def read_whole(path, **options):
    reader = rawlog.Reader(path, **options)
    reader.read()
    return reader


def write(path, data, mode='wb'):
    with open(str(path), mode) as f:
        f.write(data)


def record(time, message, where='solver.cpp:228', day='0415'):
    """One glog record as the framework writes it."""
    return 'I%s %s 17038 %s] %s\n' % (day, time, where, message)


def outputs(net, time, pairs, day='0415'):
    return ''.join(record(time, '    %s net output #%d: %s = %s (* 1 = %s loss)' % (net, k, n, v, v),
                          'solver.cpp:244', day)
                   for k, (n, v) in enumerate(pairs))


def lr_line(time, iteration, lr, day='0415'):
    return record(time, 'Iteration %d, lr = %s' % (iteration, lr), 'sgd_solver.cpp:106', day)


def display(time, iteration, pairs, lr=None, day='0415', net='Train',
            line='Iteration %d, loss = 1'):
    """One iteration's block: its solver line at time + "0", the outputs at time + "1" and its
    lr line, when given, at time + "2" (time with five fraction digits)."""
    return (record(time + '0', line % iteration, day=day) + outputs(net, time + '1', pairs, day)
            + (lr_line(time + '2', iteration, lr, day) if lr is not None else ''))


# --- the real logs ---------------------------------------------------------------------------

@pytest.mark.parametrize('raw, table, kind, names', [
    ('classifier-b.raw.log', 'classifier-b.test.csv', 'test', None),
    ('detector-d.raw.log', 'detector-d.train.csv', 'train', {'my_loss_bbox': 'bbox_loss'}),
])
def test_real_logs_give_their_tables_cell_by_cell(raw, table, kind, names):
    reader = read_whole(fixture_path('real', raw), names=names)
    got = rows(getattr(reader, kind)())
    want = csv_rows(fixture_path('real', table))
    assert len(got) == len(want)
    for number, (got_row, want_row) in enumerate(zip(got, want)):
        assert got_row == want_row, 'row %d' % (number + 1)
    assert reader.offset == os.path.getsize(fixture_path('real', raw))


def test_real_logs_other_tables_and_counts():
    classifier = read_whole(fixture_path('real', 'classifier-b.raw.log'))
    train = rows(classifier.train())
    # one row per display of the training loss, which is no column of the training table
    assert [r[0] for r in train] == [100.0 * i for i in range(100)]
    assert all(r[3:] == (None,) * 4 for r in train)
    assert train[-1][2] == 0.00596843
    detector = read_whole(fixture_path('real', 'detector-d.raw.log'))
    assert rows(detector.test()) == []
    # without the mapping the renamed output is dropped, the others stay
    assert [r[3] for r in rows(detector.train())] == [None] * 19
    assert rows(detector.train())[0][4:] == (0.705697, 0.110066, 0.000577397)
    assert classifier.solver_lines == 364 and detector.solver_lines == 114


# --- one small log per oddity of the real logs -----------------------------------------------

CLASSIFIER_A = (
    '\n\n\n'
    + record('23:59:59.500000', 'Solving SmallNet', 'solver.cpp:279', '0520')
    + lr_line('23:59:59.600000', 80, '0.0001', '0520')
    + display('23:59:59.70000', 100, [('accuracy', '0.2'), ('loss', '1.6')], day='0520',
              net='Test', line='Iteration %d, Testing net (#0)')
    + display('00:00:00.25000', 100, [('loss', '1.7')], '1e-007', '0521',
              line='Iteration %d (0 iter/s, 0.7s/20 iters), loss = 1.7')
    + display('00:00:01.50000', 200, [('accuracy', '0.3'), ('loss', '1.5')], day='0521',
              net='Test', line='Iteration %d, Testing net (#0)')
).replace('\n', '\r\n') + 'I0521 00:00:02.000000 1 sgd'

DETECTOR_A = (
    record('10:04:40.000000', 'Solving VGG_ILSVRC_16_layers', 'solver.cpp:280')
    + display('10:04:41.00000', 0, [('loss_bbox', '0.1'), ('loss_cls', '0.7'),
                                    ('rpn_cls_loss', '0.6'), ('rpn_loss_bbox', '0.05')], '0.005')
    + 'Solving...\nspeed: 0.5s / iter\nspeed: 0'
    + display('10:04:44.50000', 20, [('loss_bbox', '0.2'), ('loss_cls', '0.4'),
                                     ('rpn_cls_loss', '0.3'), ('rpn_loss_bbox', '0.02')], '0.0005')
)

DETECTOR_B = (
    record('08:00:00.000000', 'Solving VGG', 'solver.cpp:280')
    + display('08:00:01.00000', 36580, [('loss_bbox', '0'), ('loss_cls', '4.16633e-05'),
                                        ('rpn_cls_loss', '-0.25'), ('rpn_loss_bbox', 'nan')],
              '0.0005')
    + display('08:00:02.00000', 36600, [('loss_bbox', '1E+2'), ('loss_cls', '-nan'),
                                        ('rpn_cls_loss', 'inf'), ('rpn_loss_bbox', '7.5e-310')])
)

DETECTOR_C = (
    record('23:00:00.000000', 'Solving VGG', 'solver.cpp:280', '0227')
    + display('23:30:00.00000', 0, [('loss_bbox', '1')], '0.005', '0227')
    + display('00:30:00.00000', 20, [('loss_bbox', '2')], '0.0025', '0228')
    + display('01:00:00.00000', 40, [('loss_bbox', '3')], day='0301')
)

DETECTOR_D = (
    'WARNING: Logging before InitGoogleLogging() is written to STDERR\n'
    + record('15:50:06.546828', 'Initializing solver from parameters: ', 'solver.cpp:48')
    + 'base_lr: 0.001\n'
    + display('15:50:07.96447', 0, [('loss_cls', '0.705697'), ('my_loss_bbox', '1.94159e-05'),
                                    ('rpn_cls_loss', '0.110066'), ('rpn_loss_bbox', '0.000577397')],
              '0.001')
)

DETECTOR_E = (
    record('09:00:00.000000', 'Solving ZF', 'solver.cpp:280')
    + display('09:00:01.00000', 0, [('rpn_cls_loss', '0.69'), ('rpn_loss_bbox', '0.1')], '0.001',
              line='Iteration %d (-0.0110884 iter/s, 0.04s/20 iters), loss = 0.9')
    + display('09:00:02.00000', 20, [('rpn_cls_loss', '0.5'), ('rpn_loss_bbox', '0.09')],
              line='Iteration %d (10 iter/s, 2s/20 iters), loss = 0.8')
    + 'Wrote RPN proposals to output/proposals.pkl\n'
    + record('09:04:00.000000', 'Solving ZF', 'solver.cpp:280')
    + display('09:04:02.00000', 0, [('bbox_loss', '0.3'), ('cls_loss', '0.8')], '0.002',
              line='Iteration %d (-0.02 iter/s, 0.05s/20 iters), loss = 1.1')
)

CLASSIFIER_B = (
    record('10:27:16.124927', 'Solving LeNet', 'solver.cpp:250', '0827')
    + display('10:27:16.26108', 9900, [('accuracy', '0.99'), ('loss', '0.05')], day='0827',
              net='Test', line='Iteration %d, Testing net (#0)')
    + display('10:27:16.26299', 9900, [('loss', '-7.82311e-08')], day='0827',
              line='Iteration %d, loss = -7.82311e-08')
    + record('10:27:16.263011', 'Iteration 9900, lr = 0.00596843', 'solver.cpp:486', '0827')
    + display('10:27:17.10000', 10000, [('accuracy', '0.9913'), ('loss', '0.0509408')],
              day='0827', net='Test', line='Iteration %d, Testing net (#0)')
    + record('10:27:17.200000', 'Optimization Done.', 'solver.cpp:254', '0827')
)

ODDITIES = [
    pytest.param(CLASSIFIER_A, None, [
        (100.0, 0.750001, 1e-07, None, None, None, None),
    ], [
        (100.0, 0.200001, 1e-07, 0.2, 1.6),
        (200.0, 2.000001, 1e-07, 0.3, 1.5),
    ], id='CRLF, blank lines, 3-digit exponent, midnight, lr of its own iteration, cut last line'),
    pytest.param(DETECTOR_A, None, [
        (0.0, 1.000001, 0.005, 0.1, 0.7, 0.6, 0.05),
        (20.0, 4.500001, 0.0005, 0.2, 0.4, 0.3, 0.02),
    ], [], id='record glued behind output, untimed Solving, renamed outputs'),
    pytest.param(DETECTOR_B, None, [
        (36580.0, 1.000001, 0.0005, 0.0, 4.16633e-05, -0.25, None),
        (36600.0, 2.000001, 0.0005, 100.0, None, float('inf'), 7.5e-310),
    ], [], id='nan, plain 0, exponents, negative values, lr from the line before'),
    pytest.param(DETECTOR_C, None, [
        (0.0, 1800.000001, 0.005, 1.0, None, None, None),
        (20.0, 5400.000001, 0.0025, 2.0, None, None, None),
        (40.0, 93600.000001, 0.0025, 3.0, None, None, None),
    ], [], id='two midnights and the end of February'),
    pytest.param(DETECTOR_D, {'my_loss_bbox': 'bbox_loss'}, [
        (0.0, 0.000001, 0.001, 1.94159e-05, 0.705697, 0.110066, 0.000577397),
    ], [], id='no Solving line, outputs in another order, a mapped name'),
    pytest.param(DETECTOR_E, None, [
        (0.0, 1.000001, 0.001, None, None, 0.69, 0.1),
        (20.0, 2.000001, 0.001, None, None, 0.5, 0.09),
        (0.0, 242.000001, 0.002, 0.3, 0.8, None, None),
    ], [], id='iteration counter restarts, stages fill different columns, iter/s format'),
    pytest.param(CLASSIFIER_B, {'loss': 'cls_loss'}, [
        (9900.0, 0.138064, 0.00596843, None, -7.82311e-08, None, None),
    ], [
        (9900.0, 0.136154, 0.00596843, 0.99, 0.05),
        (10000.0, 0.975074, 0.00596843, 0.9913, 0.0509408),
    ], id='test before train, old lr line, last test without lr, loss mapped in training only'),
]


@pytest.mark.parametrize('text, names, train, test', ODDITIES)
def test_oddities_of_real_logs(tmpdir, text, names, train, test):
    path = tmpdir.join('raw.log')
    write(path, text.encode('ascii'))
    reader = read_whole(str(path), names=names, year=2017)
    assert tables(reader) == (train, test)


def test_the_year_decides_a_29_february():
    text = DETECTOR_C.replace('I0301', 'I0229')
    assert rows(read_whole_text(text, year=2016).train())[2][1] == 93600.000001
    assert rows(read_whole_text(DETECTOR_C, year=2016).train())[2][1] == 180000.000001
    assert rows(read_whole_text(DETECTOR_C, year=2017).train())[2][1] == 93600.000001


def read_whole_text(text, **options):
    import tempfile
    handle, path = tempfile.mkstemp()
    try:
        os.write(handle, text.encode('ascii'))
        os.close(handle)
        return read_whole(path, **options)
    finally:
        os.remove(path)


@pytest.mark.parametrize('line', [
    'I0415 10:04:41.1234567 17038 solver.cpp:228] Iteration 5, loss = 1',  # 7 fraction digits
    'I1315 10:04:41.123456 17038 solver.cpp:228] Iteration 5, loss = 1',   # month 13
    'I0415 24:04:41.123456 17038 solver.cpp:228] Iteration 5, loss = 1',
    'X0415 10:04:41.123456 17038 solver.cpp:228] Iteration 5, loss = 1',
    'I0415 10:04:41.123456 17038 solver.cpp] Iteration 5, loss = 1',
    'I0415 10:04:41.123456 solver.cpp:228] Iteration 5, loss = 1',
    'Iteration 5, loss = 1',
    'I20171315 10:04:41.123456 17038 solver.cpp:228] Iteration 5, loss = 1',  # with the year
    'I00000415 10:04:41.123456 17038 solver.cpp:228] Iteration 5, loss = 1',  # year 0
    'I2017041 10:04:41.123456 17038 solver.cpp:228] Iteration 5, loss = 1',  # 7 date digits
    'I201704150 10:04:41.123456 17038 solver.cpp:228] Iteration 5, loss = 1',
])
def test_lines_that_are_no_glog_record_are_ignored(line):
    text = line + '\n' + outputs('Train', '10:04:41.2', [('loss_bbox', '1')])
    assert read_whole_text(text).solver_lines == 1
    assert rows(read_whole_text(text).train()) == []


def test_outputs_without_a_complete_name_value_pair_are_ignored():
    text = (record('10:00:00.0', 'Iteration 1, loss = 1')
            + record('10:00:00.1', '    Train net output #0: loss_bbox =')
            + record('10:00:00.2', '    Train net output #x: loss_bbox = 1')
            + record('10:00:00.3', '    Train net output #1: loss_cls= 2')
            + record('10:00:00.4', '    Train net output #2: rpn_cls_loss = 3,4 (* 1 = 3 loss)')
            + record('10:00:00.5', '    Train net output #3: a_long_output_name_of_a_net\tx = 4'))
    assert rows(read_whole_text(text).train()) == [(1.0, 0.4, None, None, None, None, None)]


def test_a_repeated_name_starts_a_new_row_of_the_same_iteration():
    text = (record('10:00:00.0', 'Iteration 1, loss = 1')
            + outputs('Train', '10:00:00.5', [('loss_bbox', '1'), ('loss_cls', '2')])
            + outputs('Train', '10:00:01.0', [('loss_bbox', '3')])
            + lr_line('10:00:01.5', 1, '0.1'))
    assert rows(read_whole_text(text).train()) == [
        (1.0, 0.5, 0.1, 1.0, 2.0, None, None),
        (1.0, 1.0, 0.1, 3.0, None, None, None),
    ]


# --- reading in pieces -----------------------------------------------------------------------

def read_in_pieces(path, data, cuts, **options):
    """Writes data in pieces cut at the given offsets, reading after each one."""
    reader = rawlog.Reader(str(path), **options)
    write(path, b'')
    assert reader.read() == 'unchanged'
    start = 0
    for cut in list(cuts) + [len(data)]:
        write(path, data[start:cut], 'ab')
        def held():
            return tables(reader), reader.solver_lines, reader.attempts(), reader.parameters()
        before = held()
        status = reader.read()
        assert status == ('appended' if held() != before else 'unchanged')
        assert reader.offset <= cut
        start = cut
    return reader


@pytest.mark.parametrize('name, names', [
    ('classifier-b.raw.log', None),
    ('detector-d.raw.log', {'my_loss_bbox': 'bbox_loss'}),
])
def test_random_cuts_give_the_tables_of_one_read(tmpdir, name, names):
    with open(fixture_path('real', name), 'rb') as f:
        data = f.read()
    whole = read_whole(fixture_path('real', name), names=names)
    generator = random.Random(name)
    for attempt in range(5):
        cuts = sorted(generator.sample(range(len(data)), 40 * (attempt + 1)))
        reader = read_in_pieces(tmpdir.join('log%d' % attempt), data, cuts, names=names)
        assert tables(reader) == tables(whole)
        assert (reader.offset, reader.solver_lines) == (whole.offset, whole.solver_lines)


def test_every_single_cut_of_a_crlf_log_gives_the_tables_of_one_read(tmpdir):
    data = CLASSIFIER_A.encode('ascii')
    path = tmpdir.join('raw.log')
    write(path, data)
    want = tables(read_whole(str(path), year=2017))
    for cut in range(len(data) + 1):
        assert tables(read_in_pieces(path, data, [cut], year=2017)) == want, 'cut at %d' % cut


def test_a_half_written_line_waits_for_its_end(tmpdir):
    path = tmpdir.join('raw.log')
    head = record('10:00:00.0', 'Iteration 1, loss = 1') + record(
        '10:00:00.5', '    Train net output #0: loss_bbox = 0.5')
    write(path, head[:-1].encode('ascii'))
    reader = rawlog.Reader(str(path))
    assert reader.read() == 'appended'
    assert reader.train()[0].tolist() == [] and reader.offset == head.index('\n') + 1
    write(path, b'1\n', 'ab')
    assert reader.read() == 'appended'
    assert rows(reader.train()) == [(1.0, 0.5, None, 0.51, None, None, None)]
    assert reader.offset == len(head) + 1
    assert reader.read() == 'unchanged'


@pytest.mark.parametrize('more, status', [
    ('I0415 10:00:02', 'unchanged'),  # half a line
    ('speed: 0.5s / iter\n', 'unchanged'),
    (record('10:00:02.0', 'Snapshotting to binary proto file'), 'unchanged'),
    (record('10:00:02.0', 'Iteration 2, loss = 1'), 'appended'),
    (lr_line('10:00:02.0', 1, '0.1'), 'appended'),
    (record('10:00:02.0', 'Solving Net'), 'appended'),  # the times now count from it
])
def test_appended_only_when_what_the_reader_holds_changed(tmpdir, more, status):
    path = tmpdir.join('raw.log')
    write(path, display('10:00:01.00000', 1, [('loss_bbox', '1')]).encode('ascii'))
    reader = read_whole(str(path))
    before = (tables(reader), reader.solver_lines)
    write(path, more.encode('ascii'), 'ab')
    assert reader.read() == status
    assert ((tables(reader), reader.solver_lines) != before) == (status == 'appended')
    assert reader.offset == os.path.getsize(str(path)) - len(more.split('\n')[-1])


@pytest.mark.parametrize('how, first, first_rows, second', [
    ('shrunk', DETECTOR_A, 2, DETECTOR_D),
    ('replaced', DETECTOR_A, 2, DETECTOR_D),
    # truncated and written again past the old end before the next read
    ('rewritten', display('09:00:00.00000', 0, [('loss_bbox', '0.5')], '0.01'), 1, DETECTOR_A),
])
def test_a_shrunk_replaced_or_rewritten_file_is_read_afresh(tmpdir, how, first, first_rows,
                                                            second):
    path = tmpdir.join('raw.log')
    first, second = first.encode('ascii'), second.encode('ascii')
    write(path, first)
    reader = rawlog.Reader(str(path), names={'my_loss_bbox': 'bbox_loss'})
    reader.read()
    assert len(rows(reader.train())) == first_rows
    inode = os.stat(str(path)).st_ino
    if how == 'replaced':
        write(tmpdir.join('new.log'), second + second[:20])
        os.rename(str(tmpdir.join('new.log')), str(path))
    else:
        write(path, second)
        assert (len(second) < len(first)) == (how == 'shrunk')
        assert os.stat(str(path)).st_ino == inode
    assert reader.read() == 'reset'
    assert tables(reader) == tables(read_whole(str(path), names={'my_loss_bbox': 'bbox_loss'}))
    assert reader.offset == len(second)
    assert reader.read() == 'unchanged'


# The old path is let go of by a re-initialisation; its finaliser reads through the reader.
REINIT = '''
import json, sys
from log import rawlog
result, first, second = sys.argv[1:]
if sys.version_info[0] < 3:
    class Path(str):
        pass
else:
    class Path(object):
        def __init__(self, text):
            self.text = text

        def __fspath__(self):
            return self.text
seen = []


class Watched(Path):
    def __del__(self):
        try:
            seen.append([reader.read(), reader.solver_lines, reader.train()[0].tolist()])
        except Exception as error:  # a finaliser's exception would only be printed
            seen.append(repr(error))


reader = rawlog.Reader(Watched(first))
reader.read()
reader.__init__(second)
seen.append([reader.read(), reader.solver_lines, reader.train()[0].tolist()])
whole = rawlog.Reader(second)
whole.read()
json.dump({'seen': seen, 'whole': [whole.solver_lines, whole.train()[0].tolist()]},
          open(result, 'w'))
'''


def test_a_reinitialised_reader_is_whole_while_the_old_path_goes(tmpdir):
    write(tmpdir.join('first.log'), DETECTOR_A.encode('ascii'))
    write(tmpdir.join('second.log'), DETECTOR_C.encode('ascii'))
    got = run_script(tmpdir, REINIT, str(tmpdir.join('first.log')), str(tmpdir.join('second.log')))
    lines, iters = got['whole']
    assert (lines, iters) == (8, [0.0, 20.0, 40.0])
    assert got['seen'] == [['appended', lines, iters], ['unchanged', lines, iters]]


def test_threads_reading_one_reader_while_the_log_grows():
    # Reads run without the interpreter's lock: a second caller is refused, never let in.
    script = r'''
import sys, threading
from log import rawlog
source, path = sys.argv[1], sys.argv[2]
data = open(source, 'rb').read()
reader = rawlog.Reader(path)
open(path, 'wb').close()
refused = [0]
def work():
    for _ in range(300):
        for call in (reader.read, reader.train, reader.test):
            try:
                call()
            except RuntimeError:
                refused[0] += 1
threads = [threading.Thread(target=work) for _ in range(4)]
for t in threads: t.start()
with open(path, 'ab') as f:
    for start in range(0, len(data), 997):
        f.write(data[start:start + 997]); f.flush()
for t in threads: t.join()
reader.read()
whole = rawlog.Reader(source); whole.read()
for table in ('train', 'test'):
    assert repr(getattr(reader, table)()) == repr(getattr(whole, table)())
print('ok')
'''
    import tempfile
    directory = tempfile.mkdtemp()
    try:
        done = subprocess.Popen(
            [sys.executable, '-c', script, fixture_path('real', 'classifier-b.raw.log'),
             os.path.join(directory, 'raw.log')],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out, err = done.communicate()
        assert (done.returncode, out.strip()) == (0, b'ok'), err
    finally:
        for name in os.listdir(directory):
            os.remove(os.path.join(directory, name))
        os.rmdir(directory)


# --- the interface -----------------------------------------------------------------------------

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


# --- against the reference converter on random logs ---------------------------------------------

PYTHON3 = next((p for p in ('/usr/bin/python3', '/usr/local/bin/python3') if os.path.exists(p)),
               None)


def random_log(generator):
    """A log of random solver lines, prints and oddities, in random order."""
    values = ['0', '1.5', '-2', '4.16633e-05', '1e-007', 'nan', 'inf', '3,4', 'x', '7']
    names = ['loss_bbox', 'loss_cls', 'rpn_cls_loss', 'rpn_loss_bbox', 'bbox_loss', 'accuracy',
             'loss', 'other']
    time, iteration, lines = generator.randrange(86400 * 10 ** 6), 0, []
    for _ in range(generator.randint(5, 200)):
        time += (generator.randrange(3 * 3600 * 10 ** 6) if generator.random() < 0.95
                 else -generator.randrange(3600 * 10 ** 6))
        day, micro = divmod(time, 86400 * 10 ** 6)
        seconds = micro // 10 ** 6
        prefix = 'I04%02d %02d:%02d:%02d.%06d 123 solver.cpp:%d] ' % (
            10 + day, seconds // 3600, seconds // 60 % 60, seconds % 60, micro % 10 ** 6,
            generator.randint(1, 999))
        if generator.random() < 0.05:
            prefix = 'speed: 0' + prefix
        kind = generator.random()
        if kind < 0.15:
            iteration = generator.choice([iteration, iteration + 20, 0, iteration + 1])
            lines.append(prefix + generator.choice([
                'Iteration %d, loss = 1', 'Iteration %d (1 iter/s, 2s/20 iters), loss = 2',
                'Iteration %d, Testing net (#0)']) % iteration)
        elif kind < 0.25:
            lines.append(prefix + 'Iteration %d, lr = %s' % (
                generator.choice([iteration, iteration, iteration - 20, iteration + 20]),
                generator.choice(values)))
        elif kind < 0.7:
            lines.append(prefix + '    %s net output #%d: %s = %s (* 1 = 1 loss)' % (
                generator.choice(['Train', 'Test']), generator.randint(0, 5),
                generator.choice(names), generator.choice(values)))
        else:
            lines.append(generator.choice([prefix + 'Solving Net', 'Solving...', '',
                                           prefix + 'Snapshotting']))
    end = generator.choice(['\n', '\r\n'])
    return end.join(lines) + end


def converted(source, table, tmpdir):
    out = str(tmpdir.join(table + '.csv'))
    subprocess.check_call([PYTHON3, fixture_path('real', 'convert.py'), table, source, out,
                           '--year', '2017', '--rename', 'loss_bbox=bbox_loss',
                           '--rename', 'loss_cls=cls_loss'], stderr=open(os.devnull, 'w'))
    with open(out) as f:
        return [tuple(repr(float(c)) if c and c not in ('3,4', 'x') else 'nan' for c in row)
                for row in list(csv.reader(f))[1:]]


@pytest.mark.skipif(PYTHON3 is None, reason='the reference converter needs python3')
@pytest.mark.parametrize('seed', range(25))
def test_random_logs_give_the_tables_of_the_reference_converter(tmpdir, seed):
    source = str(tmpdir.join('raw.log'))
    write(source, random_log(random.Random(seed)).encode('ascii'))
    reader = read_whole(source, year=2017)
    for table in ('train', 'test'):
        got = [tuple(repr(v) for v in row) for row in zip(*getattr(reader, table)())]
        assert got == converted(source, table, tmpdir), table
