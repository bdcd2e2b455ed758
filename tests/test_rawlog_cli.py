# `python -m log RAW_LOG`: a raw solver log, told by its content, is charted, and with
# --tables DIR written out as its tables there; what cannot be charted is one line naming
# the log, exit 1.
import os
import shutil

import pytest

from conftest import fixture_path
from isolated import python_m_log
from shared import TEST_CAPTION, TRAIN_CAPTION
from rawlog_logs import csv_rows, display, outputs, record


TABLES = ['--tables', 'tables']


def headless(cwd, *args):
    return python_m_log(cwd, list(args) + ['--no-show'])


@pytest.mark.parametrize('raw, copy_as, options, table, want, series', [
    ('classifier-b.raw.log', 'mnist.log', [], 'test', 'classifier-b.test.csv',
     ['test', 'solver', 'train']),
    ('detector-d.raw.log', 'train', ['--name', 'my_loss_bbox=bbox_loss'], 'train',
     'detector-d.train.csv', ['solver', 'train']),
], ids=['classifier', 'detector without a file name extension'])
def test_a_raw_log_becomes_its_tables_and_chart(tmpdir, raw, copy_as, options, table, want,
                                                series):
    shutil.copy(fixture_path('real', raw), str(tmpdir.join(copy_as)))
    code, out, err = headless(tmpdir, copy_as, *(options + TABLES))
    assert (code, err) == (0, '')
    names = ([copy_as + '.train.csv', copy_as + '.test.csv']
             + [copy_as + '.series.%s.csv' % t for t in series])
    assert out.splitlines() == [os.path.join('tables', n) for n in names] + [copy_as + '.jpg']
    written = str(tmpdir.join('tables', copy_as + '.' + table + '.csv'))
    assert csv_rows(written) == csv_rows(fixture_path('real', want))
    assert tmpdir.join(copy_as + '.jpg').read('rb')[:2] == b'\xff\xd8'
    assert sorted(os.listdir(str(tmpdir))) == sorted([copy_as, copy_as + '.jpg', 'tables'])
    assert sorted(os.listdir(str(tmpdir.join('tables')))) == sorted(names)


def test_the_tables_have_the_layouts_of_the_module(tmpdir):
    shutil.copy(fixture_path('real', 'classifier-b.raw.log'), str(tmpdir.join('run.log')))
    assert headless(tmpdir, 'run.log', *TABLES)[0] == 0
    train = tmpdir.join('tables', 'run.log.train.csv').read().splitlines()
    test = tmpdir.join('tables', 'run.log.test.csv').read().splitlines()
    assert train[0] == TRAIN_CAPTION
    assert test[0] == TEST_CAPTION
    assert (train[1], len(train)) == ('0,0.138071,0.01,,,,', 101)
    assert test[-1] == '10000,26.72465,0.00596843,0.9913,0.0509408'
    # every series as printed: the classifier's training loss, the solver's loss and lr
    series = tmpdir.join('tables', 'run.log.series.train.csv').read().splitlines()
    assert series[:2] == ['NumIters,Seconds,loss', '0,0.370273,10.0777'] and len(series) == 101
    solver = tmpdir.join('tables', 'run.log.series.solver.csv').read().splitlines()
    assert solver[0] == 'NumIters,Seconds,loss,lr' and len(solver) == 102
    assert solver[-1] == '10000,26.857547,0.00307831,' and solver[1] == '0,0.370257,10.0777,0.01'
    # a second run writes the same tables over the first
    assert headless(tmpdir, 'run.log', *TABLES)[0] == 0
    assert tmpdir.join('tables', 'run.log.test.csv').read().splitlines() == test


def test_a_printed_nan_is_nan_and_a_value_not_printed_is_empty_in_every_table(tmpdir):
    text = (display('10:00:00.00000', 0, [('loss_bbox', 'nan'), ('loss_cls', '0.5'),
                                          ('a,"b"', '1')], '0.1', line='Iteration %d, loss = nan')
            + display('10:00:01.00000', 20, [('loss_cls', '-nan'), ('rpn_cls_loss', 'inf')],
                      '0.1'))
    tmpdir.join('run.log').write(text)
    assert headless(tmpdir, 'run.log', *TABLES)[0] == 0
    assert tmpdir.join('tables', 'run.log.train.csv').read().splitlines()[1:] == [
        '0,1e-06,0.1,nan,0.5,,', '20,1.000001,0.1,,nan,inf,']
    assert tmpdir.join('tables', 'run.log.series.train.csv').read().splitlines() == [
        'NumIters,Seconds,loss_bbox,loss_cls,"a,""b""",rpn_cls_loss',
        '0,1e-06,nan,0.5,1,', '20,1.000001,,nan,,inf']
    assert tmpdir.join('tables', 'run.log.series.solver.csv').read().splitlines() == [
        'NumIters,Seconds,loss,lr', '0,0,nan,0.1', '20,1,1,0.1']


GLOG_LINE = b'I0101 00:00:00.100000 1 net.cpp:42] Initializing net from parameters:\n'


NO_FORMAT = ('trendchart: given.log: neither a solver log, an event file, a JSON-lines log, a '
             'metrics CSV nor a table\n')


@pytest.mark.parametrize('content, args, line', [
    (b'hello\nworld\n', [], NO_FORMAT),
    (b'\x00\x01\x02,\x03', [], NO_FORMAT),
    (GLOG_LINE * 3, [], 'trendchart: given.log: a solver log without solver lines\n'),
    (None, ['given.log+other.log'], 'trendchart: given.log: a raw log gives both tables: '
                                    'give no TEST_LOG with it\n'),
], ids=['text', 'binary', 'no solver lines', 'with a test log'])
def test_bad_input_is_one_line_naming_the_log_and_exit_1(tmpdir, content, args, line):
    if content is None:
        shutil.copy(fixture_path('real', 'classifier-b.raw.log'), str(tmpdir.join('given.log')))
    else:
        tmpdir.join('given.log').write(content, 'wb')
    code, out, err = headless(tmpdir, *(args or ['given.log']))
    assert (code, out, err) == (1, '', line)
    assert os.listdir(str(tmpdir)) == ['given.log']


def test_a_raw_log_without_a_record_yet_is_one_line_after_its_tables(tmpdir):
    with open(fixture_path('real', 'classifier-b.raw.log'), 'rb') as raw:
        data = raw.read()
    solver_started = data.index(b'\n', data.index(b'Iteration ')) + 1  # no output yet
    tmpdir.join('given.log').write(data[:solver_started], 'wb')
    code, out, err = headless(tmpdir, 'given.log', *TABLES)
    assert (code, err) == (1, 'trendchart: given.log: a solver log without a training or '
                              'test record yet\n')
    # The tables are written as read, before the log is found to hold nothing to draw.
    assert out.splitlines() == ['tables/given.log.train.csv', 'tables/given.log.test.csv']
    assert tmpdir.join('tables', 'given.log.train.csv').read().splitlines() == [TRAIN_CAPTION]
    assert tmpdir.join('tables', 'given.log.test.csv').read().splitlines() == [TEST_CAPTION]
    assert sorted(os.listdir(str(tmpdir))) == ['given.log', 'tables']


@pytest.mark.parametrize('name, reason', [
    ('loss', "'loss' is not PRINTED=COLUMN"),
    ('loss=', "'loss=' is not PRINTED=COLUMN"),
    ('=loss', "'=loss' is not PRINTED=COLUMN"),
    ('loss=lr', "'loss=lr': lr is no output column of the tables (bbox_loss, cls_loss, "
                "rpn_cls_loss, rpn_loss_bbox, accuracy, loss)"),
    ('X=nosuchcol', "'X=nosuchcol': nosuchcol is no output column of the tables "
                    "(bbox_loss, cls_loss, rpn_cls_loss, rpn_loss_bbox, accuracy, loss)"),
])
def test_a_name_that_is_no_pair_of_a_column_is_a_usage_error(tmpdir, name, reason):
    shutil.copy(fixture_path('real', 'classifier-b.raw.log'), str(tmpdir.join('given.log')))
    code, out, err = headless(tmpdir, 'given.log', '--name', name)
    assert (code, out) == (2, '')
    assert err.splitlines()[-1] == 'python -m log: error: argument --name: ' + reason


def summary_of(tmpdir, text, *args):
    tmpdir.join('run.log').write(text)
    code, out, err = headless(tmpdir, 'run.log', '--summary', *args)
    assert (code, err) == (0, '')
    return [line.split() for line in out.splitlines()[1:-1]], out.splitlines()[-1]


def test_an_output_name_with_an_equals_sign_is_read_and_mapped(tmpdir):
    text = (display('10:00:00.000', 0, [('iou=0.5', '0.25'), ('a=', '1'), ('=b', '2')], '0.1')
            + display('10:00:01.000', 20, [('iou=0.5', '0.5'), ('a=', '3'), ('=b', '4')], '0.1'))
    rows, _ = summary_of(tmpdir, text, '--name', 'iou=0.5=bbox_loss')
    assert [(r[1], r[2], r[3], r[6]) for r in rows] == [
        ('solver', 'loss', '2', '1'), ('solver', 'lr', '2', '0.1'),
        ('train', 'iou=0.5', '2', '0.5'), ('train', 'a=', '2', '3'), ('train', '=b', '2', '4')]
    # --name splits at its last '=': the printed name fills the column.
    code, _, err = headless(tmpdir, 'run.log', '--name', 'iou=0.5=bbox_loss', '--tables', 't',
                            '--output', 'chart.png')
    assert (code, err) == (0, '')
    assert [line.split(',')[3] for line in
            tmpdir.join('t', 'run.log.train.csv').read().splitlines()[1:]] == ['0.25', '0.5']


def iteration_block(second, iteration, acc):
    """A training record at that iteration (as text), with its output and its lr."""
    time = '10:00:%02d.00' % second
    return (record(time + '0', 'Iteration %s, loss = 1' % iteration)
            + outputs('Train', time + '1', [('acc', acc)])
            + record(time + '2', 'Iteration %s, lr = 0.1' % iteration, 'sgd_solver.cpp:106'))


def test_an_iteration_past_a_64_bit_count_is_no_record_and_the_next_stage_stays(tmpdir):
    text = ''.join(iteration_block(*block) for block in [
        (0, 0, '1'), (1, 20, '2'), (2, '9' * 400, '5'), (3, 0, '3'), (4, 20, '4')])
    rows, where = summary_of(tmpdir, text)
    assert [r[:6] + r[8:9] for r in rows if r[3] == 'train'] == [  # records, last value
        ['run', 'stage', '1', 'train', 'acc', '2', '2'],
        ['run', 'stage', '2', 'train', 'acc', '2', '4']]
    assert where.endswith('; 2 lines skipped (unreadable: an iteration past a 64-bit count)')
