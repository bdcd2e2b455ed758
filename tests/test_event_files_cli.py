# A TensorBoard run directory on the command line: the chart, --summary (text and JSON),
# --watch of a run whose files grow and multiply, and --serve's stream of it.
import json
import os

import pytest

from event_fixtures import frame, event, simple_value, tensorboard_or_skip
from isolated import python_m_log
from test_runchart_watch import wait_for, watching


def write_run(directory, steps, suffix=''):
    """A run of tensorboardX: a loss at every step, an accuracy every 10, an image among
    them."""
    tensorboardX, _ = tensorboard_or_skip()
    import numpy as np
    writer = tensorboardX.SummaryWriter(str(directory), filename_suffix=suffix)
    for step in steps:
        writer.add_scalar('train/loss', 10.0 / (step + 1), step)
        if step % 10 == 0:
            writer.add_scalar('val/acc', step / 1000.0, step)
            writer.add_image('img', np.zeros((3, 4, 4), dtype=np.uint8), step)
    writer.close()
    return str(directory)


def test_summary_of_run_directories_each_a_run(tmpdir):
    write_run(tmpdir.join('runs', 'a'), range(100))
    write_run(tmpdir.join('runs', 'b'), range(50))
    code, out, err = python_m_log(tmpdir, ['runs/a/', 'runs/b', '--summary'])
    assert (code, err) == (0, '')
    lines = out.splitlines()
    assert lines[0].split() == ['run', 'table', 'name', 'records', 'first', 'last',
                                'last', 'value', 'best', 'at']
    rows = [line.split() for line in lines[1:5]]
    assert rows == [['a', 'train/loss', '100', '0', '99', '0.1', '0.1', '99'],
                    ['a', 'val/acc', '10', '0', '90', '0.09', '0.09', '90'],
                    ['b', 'train/loss', '50', '0', '49', '0.2', '0.2', '49'],
                    ['b', 'val/acc', '5', '0', '40', '0.04', '0.04', '40']]
    assert lines[5].startswith('a: iteration 99, elapsed ')
    code, out, err = python_m_log(tmpdir, ['runs/a', '--summary', '--json'])
    objects = [json.loads(line) for line in out.splitlines()]
    assert [(o['name'], o['kind'], o['records']) for o in objects if o['type'] == 'series'] \
        == [('train/loss', 'loss', 100), ('val/acc', 'score', 10)]
    assert [o['iteration'] for o in objects if o['type'] == 'run'] == [99]


def test_the_chart_of_a_run_directory_goes_into_it_as_a_folders_does(tmpdir):
    write_run(tmpdir.join('run'), range(30))
    code, out, err = python_m_log(tmpdir, ['run/', '--no-show'])
    assert (code, out, err) == (0, 'run/run.jpg\n', '')
    assert sorted(os.listdir(str(tmpdir))) == ['run']
    names = sorted(os.listdir(str(tmpdir.join('run'))))
    assert names[0].startswith('events.out.tfevents.') and names[1:] == ['run.jpg']
    # Charted again, the image is no log of the run.
    assert python_m_log(tmpdir, ['run', '--no-show']) == (0, 'run/run.jpg\n', '')


@pytest.mark.parametrize('setup, message', [
    (lambda d: d.mkdir('run'), 'no log found there'),
    (lambda d: d.join('run').write_binary(b'\0' * 40),
     'neither a solver log, an event file, a JSON-lines log, a metrics CSV nor a table'),
    (lambda d: d.mkdir('run').join('events.out.tfevents.1').write_binary(
        frame(event(0))), 'no scalar in its event files yet (1 event)'),
])
def test_a_run_with_nothing_to_chart_is_one_line(tmpdir, setup, message):
    setup(tmpdir)
    code, out, err = python_m_log(tmpdir, ['run', '--summary'])
    assert code == 1 and out == '' and len(err.splitlines()) == 1, err
    assert message in err


def test_watch_follows_a_run_whose_file_grows_and_a_second_file_comes(tmpdir):
    source = write_run(tmpdir.join('made'), range(200))
    with open(os.path.join(source, os.listdir(source)[0]), 'rb') as f:
        data = f.read()
    run = tmpdir.mkdir('run')
    growing = str(run.join('events.out.tfevents.1.a'))
    with open(growing, 'wb') as f:
        f.write(data[:1000])
    with watching(tmpdir, 'run') as (out, ended):
        with open(growing, 'ab') as f:
            for start in range(1000, len(data), 1500):  # pieces that end within records
                drawn = len(out)
                f.write(data[start:start + 1500])
                f.flush()
                wait_for(lambda: len(out) > drawn, 30, 'chart of the piece')
        wait_for(lambda: out[-1].startswith('out.png: 241 events; iteration 199, '), 30,
                 'chart of the whole file')
        # Steps 200 to 209 in a file of a later name (a run resumed into a new file).
        later = frame(event(200, wall_time=2e9, summary=[simple_value('train/loss', 0.5)]))
        with open(str(run.join('events.out.tfevents.2.b')), 'wb') as f:
            f.write(later)
        wait_for(lambda: out[-1].startswith('out.png: 242 events; iteration 200, '), 30,
                 'chart of the second file')
    assert ended == {'code': 0, 'stderr': b''}
    assert sorted(os.listdir(str(run))) == ['events.out.tfevents.1.a', 'events.out.tfevents.2.b']


def test_serve_streams_a_run_directory(tmpdir):
    from event_stream import data_records, events_of, open_stream
    from served import Served
    write_run(tmpdir.join('run'), range(120))
    served = Served(tmpdir, ['run'])
    try:
        stream = open_stream(served.port)
        events = events_of(stream, lambda e: sum(
            n for _, n in data_records(e, 'train/loss')) >= 120)
        stream.close()
    finally:
        status, _, err = served.stop()
    assert [name for name, _ in events[:2]] == ['settings', 'runs']
    assert events[1][1][0]['paths'][0].startswith('run/events.out.tfevents.')
    assert sum(n for _, n in data_records(events, 'val/acc')) == 12
    assert status == 0, err


def test_the_example_event_run_holds_the_example_runs_values():
    """examples/tensorboard/run-a, two files that tensorboardX wrote, read as one run: the
    values of examples/train.log and test.log, as float32 keeps them."""
    import numpy as np
    from conftest import EXAMPLES
    from log.cli.model.run import Run
    from log.cli.sources import opening
    run = Run('run-a', opening.open_run(os.path.join(EXAMPLES, 'tensorboard', 'run-a')), {})
    run.poll(final=True)
    series = dict((s.name, s) for s in run.series)
    for log, prefix in (('train.log', 'train/'), ('test.log', 'test/')):
        with open(os.path.join(EXAMPLES, log)) as f:
            caption = f.readline().strip().split(',')
            rows = np.array([[float(x) for x in line.split(',')] for line in f])
        for i, name in enumerate(caption[3:], 3):
            s = series[prefix + name]
            assert list(s.iters) == list(rows[:, 0]), name
            assert list(s.values) == list(rows[:, i].astype(np.float32).astype(float)), name
    assert list(series['train/lr'].values[[0, -1]]) == [np.float32(0.001), np.float32(0.0001)]
    assert len(run.source.paths()) == 2
