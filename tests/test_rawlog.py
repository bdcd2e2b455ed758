# The raw solver-log reader log.rawlog: the real logs against the tables made from them, a small
# log for each oddity that real logs show, and random logs against the reference converter.
# Reads in pieces are in test_rawlog_pieces.py, its interface in test_rawlog_interface.py.
# Runs on Python 2 and 3 alike and needs only the built module.
import csv
import os
import random
import subprocess

import pytest

from conftest import fixture_path
from rawlog_logs import (CLASSIFIER_A, CLASSIFIER_B, DETECTOR_A, DETECTOR_B, DETECTOR_C,
                         DETECTOR_D, DETECTOR_E, csv_rows, lr_line, outputs, read_whole,
                         read_whole_text, record, rows, tables, write)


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
