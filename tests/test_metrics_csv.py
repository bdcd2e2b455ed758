# Metrics CSVs (Lightning, Keras, YOLO; hand-written after each one's format, each with its
# quirk) against pandas reading the same file; which CSV is which; and every new format in
# the chart, --summary --json, --watch and --serve alike.
import json
import os
import signal
import time

import pytest

from isolated import python_m_log, start_python_m_log
from log.cli.errors import LogError
from log.cli.model.run import Run
from log.cli.sources import csv_table, formats, metrics_csv
from test_runchart_watch import wait_for, watching
from versions import PY2

HERE = os.path.dirname(os.path.abspath(__file__))
FORMATS = os.path.join(HERE, 'fixtures', 'formats')
ALL = ['detectron2_metrics.json', 'mmdet_faster_rcnn.log.json', 'mmengine_scalars.json',
       'lightning_metrics.csv', 'keras_training.csv', 'yolo_results.csv']


def pandas_series(path, step):
    """Every numeric cell of every column but the step's and the epoch's, at its row's step,
    as pandas reads the file (names stripped: YOLO pads them)."""
    import pandas
    frame = pandas.read_csv(path, skipinitialspace=True, na_values=['NA'])
    frame.columns = [c.strip() for c in frame.columns]
    found = {}
    for name in frame.columns:
        if name in (step, 'epoch'):
            continue
        cells = pandas.to_numeric(frame[name], errors='coerce')
        given = cells.notna()
        found['', name] = (list(frame[step][given].astype(float)), list(cells[given]))
    return found


def run_of(name):
    source = metrics_csv.open_run(os.path.join(FORMATS, name))
    run = Run(name, source, {})
    run.poll(final=True)
    run.finish()
    return run


@pytest.mark.parametrize('name, step, rates', [
    # train and validation rows alternate, each with the other's cells empty
    ('lightning_metrics.csv', 'step', ['lr-SGD']),
    ('keras_training.csv', 'epoch', []),  # NA where validation did not run
    ('yolo_results.csv', 'epoch', ['lr/pg0', 'lr/pg1', 'lr/pg2']),  # padded names and cells
])
def test_every_numeric_cell_is_a_value_of_its_column_at_its_rows_step(name, step, rates):
    run = run_of(name)
    got = dict(((s.table, s.name), (list(s.iters), list(s.values))) for s in run.series)
    assert got == pandas_series(os.path.join(FORMATS, name), step)
    assert sorted(s.name for s in run.series if s.kind == 'lr') == rates


@pytest.mark.parametrize('head, form', [
    (b'epoch,step,train_loss\n0,1,2\n', metrics_csv),
    (b'   epoch,  train/box_loss\n', metrics_csv),
    (b'\r\nepoch,loss\r\n', metrics_csv),
    (b'iters,seconds,lr,bbox_loss,cls_loss,rpn_cls_loss,rpn_loss_bbox\n', csv_table),
    (b'NumIters,Seconds,LearningRate,accuracy,loss\n', csv_table),  # the module's own
    (b'step,Seconds,LearningRate,accuracy,loss\n', csv_table),  # its first names are free
    (b'time,loss\n1,2\n', csv_table),  # no step column: the module's table says why not
    (b'epoch,loss\0\n', None),  # binary: no format's
])
def test_the_head_tells_a_metrics_csv_from_the_modules_own_tables(head, form):
    if form is None:
        with pytest.raises(LogError):
            formats.format_of('unused', head)
    else:
        assert formats.format_of('unused', head) is form


def test_a_row_with_more_cells_than_the_header_is_counted_not_charted(tmpdir):
    path = tmpdir.join('metrics.csv')
    path.write('step,loss\n1,0.5\n2,0.4,9\n3,"0.3"\n\n4,\n')
    run = Run('m', metrics_csv.open_run(str(path)), {})
    run.poll(final=True)
    assert [(list(s.iters), list(s.values)) for s in run.series] == [([1, 3], [0.5, 0.3])]
    assert run.status() == '3 records, 1 unreadable line; iteration 3'


def test_a_header_rewritten_with_a_new_column_reads_the_file_afresh(tmpdir):
    """Lightning writes the whole file again when a metric first appears."""
    path = tmpdir.join('metrics.csv')
    path.write('epoch,step,train_loss\n0,9,1.0\n0,19,0.8\n')
    run = Run('m', metrics_csv.open_run(str(path)), {})
    assert run.poll() == 'appended'
    path.write('epoch,step,train_loss,val_loss\n0,9,1.0,\n0,19,0.8,\n0,19,,0.9\n')
    assert run.poll() == 'reset'
    assert dict((s.name, list(s.iters)) for s in run.series) == {
        'train_loss': [9, 19], 'val_loss': [19]}


@pytest.mark.parametrize('name', ALL)
def test_each_format_charts_and_summarises_as_json(tmpdir, name):
    path = os.path.join(FORMATS, name)
    status, out, err = python_m_log(tmpdir, [path, '--no-show', '--output', 'out.png',
                                             '--size', '4x3'])
    assert (status, err) == (0, '') and out == 'out.png\n'
    assert tmpdir.join('out.png').read('rb').startswith(b'\x89PNG')
    status, out, err = python_m_log(tmpdir, [path, '--summary', '--json'])
    assert (status, err) == (0, '')
    rows = [json.loads(line) for line in out.splitlines()]
    assert rows[-1]['type'] == 'run' and rows[-1]['iteration'] is not None
    assert len([r for r in rows if r['type'] == 'series']) >= 4


def test_format_forces_a_reading_and_is_refused_beside_the_modules_chart(tmpdir):
    tmpdir.join('log.txt').write('{"step": 1, "loss": 2}\n')
    status, out, err = python_m_log(tmpdir, ['log.txt', '--summary', '--format', 'table'])
    assert status == 1 and err.startswith('trendchart: log.txt: line 1: expected the caption')
    status, out, err = python_m_log(tmpdir, ['log.txt', '--summary', '--format',
                                             'json-lines-log'])
    assert status == 0 and 'loss' in out
    status, out, err = python_m_log(tmpdir, ['log.txt', '--module-chart', '--format', 'table'])
    assert status == 2 and 'not with --format' in err


@pytest.mark.parametrize('name', ['detectron2_metrics.json', 'yolo_results.csv'])
def test_an_axis_of_time_is_refused_for_logs_without_times(tmpdir, name):
    for axis, words in (('hours', 'no times: --x hours'), ('wall', 'no date and time')):
        status, out, err = python_m_log(tmpdir, [os.path.join(FORMATS, name), '--no-show',
                                                 '--x', axis, '--output', 'out.png'])
        assert (status, out) == (1, '') and words in err and err.count('\n') == 1


def test_watch_follows_growing_json_lines_and_csv_rows(tmpdir):
    json_log, csv_log = tmpdir.join('metrics.json'), tmpdir.join('results.csv')
    json_log.write('{"iteration": 0, "loss": 1.0}\n')
    csv_log.write('epoch,loss\n0,1.0\n')
    with watching(tmpdir, 'metrics.json', 'results.csv') as (out, ended):
        for n in range(1, 4):
            drawn = len(out)
            with open(str(json_log), 'a') as f:
                f.write('{"iteration": %d, "loss": %g}\n{"iteration": %d, "lo' % (
                    10 * n, 1.0 / (n + 1), 10 * n + 5))  # the last line waits for its end
            with open(str(csv_log), 'a') as f:
                f.write('%d,%g\n' % (n, 1.0 / (n + 1)))
            wait_for(lambda: len(out) > drawn and out[-1].count('record') == 2, 30,
                     'chart of the piece')
            with open(str(json_log), 'a') as f:
                f.write('ss": 0.9}\n')
        wait_for(lambda: out[-1].startswith(
            'out.png: metrics: 7 records; iteration 35 | results: 4 records; iteration 3'), 30,
            'chart of everything')
    assert ended == {'code': 0, 'stderr': b''}


@pytest.mark.skipif(PY2, reason='--serve is Python 3 only')
def test_the_page_is_fed_each_formats_series(tmpdir):
    from served import Served
    from event_stream import events_of, open_stream
    tmpdir.join('metrics.json').write('{"iteration": 5, "total_loss": 1.5}\n'
                                      '{"iteration": 10, "total_loss": 1.0}\n')
    tmpdir.join('results.csv').write('  epoch,  train/box_loss\n  1,  0.9\n')
    served = Served(tmpdir, ['metrics.json', 'results.csv'])
    try:
        stream = open_stream(served.port)
        events = events_of(stream, lambda e: len([n for n, _ in e if n == 'data']) >= 2)
        data = dict((p['series'], (p['iters'], p['values'])) for n, p in events if n == 'data')
        assert data == {'total_loss': ([5, 10], [1.5, 1.0]),
                        'train/box_loss': ([1], [0.9])}
        stream.close()
    finally:
        status, _, err = served.stop()
    assert (status, err) == (0, '')
