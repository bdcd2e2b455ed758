# The raw reader's series: every value a log prints kept by the name it prints (the solver's
# loss and lr, each training output, each test net's outputs apart), each record's time, the
# first record's wall time, max_iter, the printed marks, stamps with the year, and names by
# the hundred thousand. Runs on Python 2 and 3 alike and needs only the built module.
import calendar
import collections
import datetime
import math
import re

import pytest

from conftest import fixture_path
from isolated import run_script
from log import rawlog
from rawlog_logs import (display, lr_line, outputs, read_in_pieces, read_whole, record,
                         rows, write)

REAL_LOGS = [('classifier-b.raw.log', 2015), ('detector-d.raw.log', 2017)]


def series(reader, table):
    """A series table as {name: [(iteration, seconds, value or 'nan')]}, one per printed
    value, and its records' iterations and seconds."""
    names, iters, seconds, values, printed = reader.series(table)
    assert len(iters) == len(seconds) and len(names) == len(values) == len(printed)
    assert all(len(v) == len(iters) and len(p) == len(iters) for v, p in zip(values, printed))
    got = collections.OrderedDict()
    for name, column, marks in zip(names, values, printed):
        marks = bytearray(marks)
        assert set(marks) <= {0, 1}
        assert all(math.isnan(v) for v, m in zip(column, marks) if not m)
        got[name] = [(iters[r], seconds[r], 'nan' if math.isnan(v) else v)
                     for r, (v, m) in enumerate(zip(column, marks)) if m]
    return got, list(iters), list(seconds)


def everything(reader):
    """All that a reader holds, as plain values that compare with == (NaN as 'nan')."""
    def plain(values):
        return ['nan' if v != v else v for v in values]
    return {
        'series': dict((t, reader.series(t)[:1] + tuple(plain(c) for c in reader.series(t)[1:3])
                        + (tuple(plain(v) for v in reader.series(t)[3]), reader.series(t)[4]))
                       for t in reader.series_tables()),
        'order': reader.series_tables(),
        'layout': dict((name, ([plain(c) for c in reader.table(name)], reader.printed(name)))
                       for name, _ in rawlog.TABLES),
        'start': reader.start, 'max_iter': reader.max_iter}


# --- the real logs, against their printed lines -----------------------------------------------

PREFIX = r'\d\d \d\d:\d\d:\d\d\.\d+ +\d+ [\w.\-]+:\d+\]'
YEARLESS = re.compile(r'([IWEF])(?=\d\d%s)' % PREFIX)
DATED = re.compile(r'[IWEF]\d{6}%s' % PREFIX)
MESSAGE = re.compile(r'[IWEF]\d\d%s ?(.*)' % PREFIX)


def printed_lines(path):
    """{(table, name): [value token, ...]} in the order the log prints them, counted from its
    lines with regular expressions."""
    found = collections.defaultdict(list)
    net = 'test'
    with open(path, 'rb') as f:
        lines = f.read().decode('latin-1').splitlines()
    for line in lines:
        message = MESSAGE.search(line)
        if not message:
            continue
        message = message.group(1)
        testing = re.search(r'Iteration \d+, Testing net \(#(\d+)\)', message)
        if testing:
            net = 'test' if int(testing.group(1)) == 0 else 'test#%d' % int(testing.group(1))
        solver = re.search(r'Iteration \d+(?: \([^)]*\))?, (loss|lr) = (\S+)', message)
        if solver:
            found['solver', solver.group(1)].append(solver.group(2))
        output = re.search(r'(Train|Test) net output #\d+: (\S+) = (\S+)', message)
        if output:
            found['train' if output.group(1) == 'Train' else net,
                  output.group(2)].append(output.group(3))
    return found


@pytest.mark.parametrize('name, year', REAL_LOGS)
def test_real_logs_keep_every_printed_value_by_its_name(name, year):
    path = fixture_path('real', name)
    want = printed_lines(path)
    reader = read_whole(path, year=year)
    got = {}
    for table in reader.series_tables():
        for series_name, values in series(reader, table)[0].items():
            got[table, series_name] = [v for _, _, v in values]
    assert sorted(got) == sorted(want)
    for key, tokens in want.items():
        assert got[key] == ['nan' if t.lower().endswith('nan') else float(t) for t in tokens], key


def test_real_logs_classifier_training_loss_and_a_renamed_detector_output():
    classifier = read_whole(fixture_path('real', 'classifier-b.raw.log'), year=2015)
    assert classifier.series_tables() == ('test', 'solver', 'train')
    train, iters, _ = series(classifier, 'train')
    assert list(train) == ['loss'] and len(train['loss']) == 100
    assert iters == [100.0 * i for i in range(100)]
    solver, solver_iters, _ = series(classifier, 'solver')
    assert list(solver) == ['loss', 'lr'] and solver_iters[-1] == 10000.0
    assert (len(solver['loss']), len(solver['lr'])) == (101, 100)
    assert (3500.0, 9.696192, -7.82311e-08) in solver['loss']
    assert solver['lr'][-1][2] == 0.00596843
    # the layout's training table has the same records, none of its columns printed
    assert len(classifier.train()[0]) == 100
    assert classifier.printed('train') == (b'\0' * 100,) * 4
    assert classifier.max_iter == 10000.0

    detector = read_whole(fixture_path('real', 'detector-d.raw.log'), year=2017)
    train, _, _ = series(detector, 'train')
    assert list(train) == ['loss_cls', 'my_loss_bbox', 'rpn_cls_loss', 'rpn_loss_bbox']
    assert [v for _, _, v in train['my_loss_bbox']][:1] == [1.94159e-05]
    assert len(train['my_loss_bbox']) == 19 and detector.max_iter is None
    # the layout drops the unmapped name, and says so in its marks
    assert detector.printed('train')[0] == b'\0' * 19


@pytest.mark.parametrize('name, year', REAL_LOGS)
def test_real_logs_with_the_year_in_every_stamp_give_the_same_tables(tmpdir, name, year):
    with open(fixture_path('real', name), 'rb') as f:
        text = f.read().decode('latin-1')
    dated = YEARLESS.sub(lambda m: m.group(1) + str(year), text)
    assert len(DATED.findall(dated)) == len(YEARLESS.findall(text)) > 100
    assert not YEARLESS.search(dated)
    path = tmpdir.join(name)
    write(path, dated.encode('latin-1'))
    plain = everything(read_whole(fixture_path('real', name), year=year))
    # the year of the stamps wins over year=
    for options in ({}, {'year': year + 3}):
        assert everything(read_whole(str(path), **options)) == plain
    assert rawlog.looks_raw(dated[:4096].encode('latin-1'))


# --- small logs: the records, times, marks and nets --------------------------------------------

def text_reader(tmpdir, text, **options):
    path = tmpdir.join('raw.log')
    write(path, text.encode('ascii'))
    return read_whole(str(path), **options)


def test_solver_values_records_and_times(tmpdir):
    text = (record('09:59:59.000000', 'Initializing solver from parameters: ', 'solver.cpp:48')
            + 'base_lr: 0.01\nmax_iter: 3000\n'
            + display('10:00:00.00000', 0, [('loss', '2.5')], '0.01',
                      line='Iteration %d, loss = 2.5')
            + display('10:00:02.00000', 20, [('loss', 'nan'), ('loss', '3')], '0.01',
                      line='Iteration %d (10 iter/s, 2s/20 iters), loss = nan')
            + record('10:00:03.000000', 'Iteration 40, lr = 0.001')
            + 'max_iter: 4000\nmax_iter: 12x\n  max_iter: 7\n')
    reader = text_reader(tmpdir, text, year=2017)
    assert reader.series_tables() == ('solver', 'train')
    solver, iters, seconds = series(reader, 'solver')
    assert iters == [0.0, 20.0, 40.0] and seconds == [1.0, 3.0, 4.0]
    assert solver == {'loss': [(0.0, 1.0, 2.5), (20.0, 3.0, 'nan')],
                      'lr': [(0.0, 1.0, 0.01), (20.0, 3.0, 0.01), (40.0, 4.0, 0.001)]}
    train, iters, seconds = series(reader, 'train')
    # a name printed again in the same iteration opens a record of its own
    assert iters == [0.0, 20.0, 20.0]
    assert train == {'loss': [(0.0, 1.000001, 2.5), (20.0, 3.000001, 'nan'),
                              (20.0, 3.000001, 3.0)]}
    assert reader.max_iter == 4000.0  # the last one printed as a parameter line
    epoch = datetime.datetime(1970, 1, 1)
    assert epoch + datetime.timedelta(seconds=reader.start) == datetime.datetime(
        2017, 4, 15, 9, 59, 59)


def test_a_printed_nan_is_told_from_a_value_not_printed(tmpdir):
    text = (display('10:00:00.00000', 0, [('loss_bbox', 'nan'), ('loss_cls', '1'),
                                          ('extra', '-nan')])
            + display('10:00:01.00000', 20, [('loss_cls', 'nan'), ('rpn_cls_loss', '2')])
            + display('10:00:02.00000', 40, [('accuracy', 'nan')], net='Test',
                      line='Iteration %d, Testing net (#0)'))
    reader = text_reader(tmpdir, text)
    names, _, _, values, printed = reader.series('train')
    assert names == ('loss_bbox', 'loss_cls', 'extra', 'rpn_cls_loss')
    assert printed == (b'\1\0', b'\1\1', b'\1\0', b'\0\1')
    assert all(math.isnan(v) for v in values[0] + values[2])
    assert rows(reader.train()) == [(0.0, 0.000001, None, None, 1.0, None, None),
                                    (20.0, 1.000001, None, None, None, 2.0, None)]
    assert reader.printed('train') == (b'\1\0', b'\1\1', b'\0\1', b'\0\0')
    assert reader.printed('test') == (b'\1', b'\0')
    assert reader.printed(u'test') == reader.printed(b'test')
    assert series(reader, 'solver')[0] == {'loss': [(0.0, 0.0, 1.0), (20.0, 1.0, 1.0)]}


def test_test_nets_are_kept_apart_and_the_layout_test_table_takes_them_all(tmpdir):
    def testing(time, iteration, net, pairs):
        return display(time, iteration, pairs, net='Test',
                       line='Iteration %%d, Testing net (#%s)' % net)
    text = (testing('10:00:00.00000', 0, '0', [('accuracy', '0.1'), ('loss', '2')])
            + testing('10:00:01.00000', 0, '1', [('accuracy', '0.2'), ('top5', '0.5')])
            + display('10:00:02.00000', 0, [('loss', '1.5')], '0.1')
            + testing('10:00:03.00000', 100, '0', [('accuracy', '0.3')])
            + testing('10:00:04.00000', 100, '02', [('accuracy', '0.4')])
            + testing('10:00:05.00000', 100, '01', [('loss', '9')]))
    reader = text_reader(tmpdir, text)
    assert reader.series_tables() == ('test', 'test#1', 'solver', 'train', 'test#2')
    assert series(reader, 'test')[0] == {'accuracy': [(0.0, 0.000001, 0.1), (100.0, 3.000001, 0.3)],
                                         'loss': [(0.0, 0.000001, 2.0)]}
    assert series(reader, 'test#1')[0] == {'accuracy': [(0.0, 1.000001, 0.2)],
                                           'top5': [(0.0, 1.000001, 0.5)],
                                           'loss': [(100.0, 5.000001, 9.0)]}
    assert series(reader, 'test#2')[0] == {'accuracy': [(100.0, 4.000001, 0.4)]}
    assert [r[:1] + r[3:] for r in rows(reader.test())] == [
        (0.0, 0.1, 2.0), (0.0, 0.2, None), (100.0, 0.3, None), (100.0, 0.4, 9.0)]
    with pytest.raises(ValueError) as raised:
        reader.series('test#3')
    assert "'test#3' is no table of the log" in str(raised.value)
    with pytest.raises(TypeError):
        reader.series(None)


def test_stamps_with_the_year_have_no_new_year_rule(tmpdir):
    def dated(day, time, message):
        return 'I%s %s 17038 solver.cpp:228] %s\n' % (day, time, message)
    text = (dated('20231231', '23:59:59.000000', 'Iteration 0, loss = 1')
            + dated('20240101', '00:00:01.500000', 'Iteration 20, loss = 2')
            + dated('20240301', '00:00:01.500000', 'Iteration 40, loss = 3')
            # a step back of half a year stays one: the stamp says the year
            + dated('20230901', '00:00:00.000000', 'Iteration 60, loss = 4')
            + dated('00000101', '00:00:00.000000', 'Iteration 80, loss = 5'))
    reader = text_reader(tmpdir, text, year=1999)
    _, iters, seconds = series(reader, 'solver')
    start = calendar.timegm((2023, 12, 31, 23, 59, 59))
    assert iters == [0.0, 20.0, 40.0, 60.0]
    assert seconds == [calendar.timegm(t) + 1.5 - start for t in [
        (2023, 12, 31, 23, 59, 57.5), (2024, 1, 1, 0, 0, 0), (2024, 3, 1, 0, 0, 0),
        (2023, 9, 1, 0, 0, -1.5)]]
    assert reader.start == start


def test_start_is_none_until_the_first_record(tmpdir):
    path = tmpdir.join('raw.log')
    write(path, b'max_iter: 10\nstarting\n')
    reader = rawlog.Reader(str(path), year=2020)
    reader.read()
    assert (reader.start, reader.max_iter, reader.series_tables()) == (None, 10.0, ())
    write(path, record('00:00:01.250000', 'Net built', day='0101').encode('ascii'), 'ab')
    reader.read()
    assert reader.start == calendar.timegm((2020, 1, 1, 0, 0, 1)) + 0.25
    assert reader.series_tables() == ()


@pytest.mark.parametrize('name, year', REAL_LOGS)
def test_series_read_in_pieces_are_those_of_one_read(tmpdir, name, year):
    import random
    with open(fixture_path('real', name), 'rb') as f:
        data = f.read()
    whole = everything(read_whole(fixture_path('real', name), year=year))
    cuts = sorted(random.Random(name).sample(range(len(data)), 60))
    assert everything(read_in_pieces(tmpdir.join('log'), data, cuts, year=year)) == whole


def test_a_log_read_afresh_keeps_no_series_of_the_old_one(tmpdir):
    path = tmpdir.join('raw.log')
    write(path, (display('10:00:00.00000', 0, [('a', '1'), ('b', '2')], '0.1')
                 + display('10:00:01.00000', 0, [('x', '1')], net='Test',
                           line='Iteration %d, Testing net (#1)')).encode('ascii'))
    reader = read_whole(str(path))
    assert reader.series_tables() == ('solver', 'train', 'test#1')
    write(path, display('11:00:00.00000', 5, [('accuracy', '0.5')], net='Test',
                        line='Iteration %d, Testing net (#0)').encode('ascii'))
    assert reader.read() == 'reset'
    assert reader.series_tables() == ('test',)
    assert series(reader, 'test')[0] == {'accuracy': [(5.0, 0.000001, 0.5)]}
    assert everything(reader) == everything(read_whole(str(path)))


# --- many names ---------------------------------------------------------------------------------

# A quadratic search among the names would take minutes here; a hash table takes well under a
# second, so the generous limit of the subprocess tells them apart without timing a test.
MANY_NAMES = r'''
import json, sys, time
from log import rawlog
result, path = sys.argv[1:]
count = 300000
with open(path, 'w') as f:
    f.write('I0415 10:00:00.000000 1 solver.cpp:228] Iteration 7, loss = 1\n')
    for k in range(count):
        f.write('I0415 10:00:00.500000 1 solver.cpp:244]     Train net output #%d: '
                'out_%d = %d\n' % (k, k, k))
    f.write('I0415 10:00:01.000000 1 solver.cpp:244]     Train net output #0: '
            'out_%d = -1\n' % (count - 1))
names = dict(('printed_%d' % k, 'cls_loss') for k in range(count))
names['out_5'] = 'bbox_loss'
reader = rawlog.Reader(path, names=names)
reader.read()
got, iters, _, values, printed = reader.series('train')
def plain(column):
    return [None if v != v else v for v in column]
json.dump({'names': len(got), 'first': got[:2], 'last': got[-1], 'iters': list(iters),
           'values': [plain(values[5]), plain(values[-1])],
           'printed': [sum(bytearray(p)) for p in printed[-2:]],
           'layout': [plain(c) for c in reader.train()[3:5]]}, open(result, 'w'))
'''


def test_many_distinct_names_and_a_large_name_map(tmpdir):
    got = run_script(tmpdir, MANY_NAMES, str(tmpdir.join('raw.log')), timeout=60)
    assert got['names'] == 300000 and got['first'] == ['out_0', 'out_1']
    assert got['last'] == 'out_299999' and got['iters'] == [7.0, 7.0]
    assert got['values'] == [[5.0, None], [299999.0, -1.0]]
    assert got['printed'] == [1, 2]
    assert got['layout'] == [[5.0, None], [None, None]]
