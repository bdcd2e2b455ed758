# --watch: the command line following logs that another process is writing, headless (the
# image rewritten whole at each redraw) and in a real window under Xvfb (kept responsive);
# Ctrl-C ends it cleanly with the last chart saved.
import contextlib
import json
import os
import signal
import sys
import textwrap
import threading
import time

import pytest

from conftest import fixture_path
import log.rawlog
from isolated import killed_if_left, python_m_log_env, start_python_m_log
from shared import TEST_CAPTION, TRAIN_CAPTION
from versions import subprocess

PNG_END = b'IEND\xaeB`\x82'


def record(n):
    return '%d,%d.5,0.01,%g,%g,%g,%g\n' % (20 * n, n, 1.0 / (n + 1), 2.0 / (n + 1), 0.5, 0.25)


# Appends records to the log one by one; every third record is written in two pieces with
# a pause between them (a run caught in the middle of a line). After each whole record it
# waits until the image has changed, so that every record is drawn however slow the
# drawing is (a loaded machine, a sanitizer build).
WRITER = textwrap.dedent('''
    import sys, time
    path, first, last, pause = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
    image = sys.argv[5]

    def shown():
        with open(image, 'rb') as f:
            return f.read()

    def wait_for_a_new_image(before):
        end = time.time() + 60
        while shown() == before:
            if time.time() > end:
                sys.exit('no new image within 60 s')
            time.sleep(0.01)

    def record(n):
        return %r %% (20 * n, n, 1.0 / (n + 1), 2.0 / (n + 1), 0.5, 0.25)

    with open(path, 'a') as log:
        for n in range(first, last):
            line = record(n)
            if n %% 3 == 0:
                log.write(line[:1])  # the first digit of the iteration only
                log.flush()
                time.sleep(3 * pause)
                line = line[1:]
            before = shown()
            log.write(line)
            log.flush()
            wait_for_a_new_image(before)
            time.sleep(pause)
''') % '%d,%d.5,0.01,%g,%g,%g,%g\n'


@contextlib.contextmanager
def watching(tmpdir, *logs):
    """A headless watch of the logs, once it has saved its first image: yields the lines of
    its standard output as they come, and a dict that holds its exit code and standard
    error once Ctrl-C has ended it."""
    watch = start_python_m_log(tmpdir, list(logs) + ['--watch', '--no-show', '--interval',
                                                     '0.05', '--output', 'out.png',
                                                     '--size', '4x3'])
    out, ended = [], {}

    def read():
        for line in iter(watch.stdout.readline, b''):
            out.append(line.decode('utf-8'))
    reader = threading.Thread(target=read)
    reader.daemon = True
    reader.start()
    try:
        wait_for(lambda: out, 60, 'first image')
        yield out, ended
    finally:
        watch.send_signal(signal.SIGINT)
        ended['code'] = watch.wait(timeout=30)
        reader.join(5)
        ended['stderr'] = watch.stderr.read()


def wait_for(condition, timeout, what, step=0.02):
    end = time.time() + timeout
    while not condition():
        if time.time() > end:
            pytest.fail('no %s within %s s' % (what, timeout))
        time.sleep(step)


def test_headless_watch_rewrites_the_image_whole_and_stops_on_ctrl_c(tmpdir):
    tmpdir.join('train.csv').write(TRAIN_CAPTION + '\n' + record(0))
    with watching(tmpdir, 'train.csv') as (out, ended):
        writer = subprocess.Popen([sys.executable, '-c', WRITER, str(tmpdir.join('train.csv')),
                                   '1', '10', '0.1', str(tmpdir.join('out.png'))])
        images, partial = set(), []

        def viewed():
            # What a viewer would open at any moment: a whole PNG, never a part of one.
            with open(str(tmpdir.join('out.png')), 'rb') as image:
                data = image.read()
            if not (data.startswith(b'\x89PNG') and data.endswith(PNG_END)):
                partial.append(len(data))
            images.add(hash(data))
            return False

        wait_for(lambda: writer.poll() is not None or viewed(), 60, 'end of the writer', 0.01)
        assert writer.wait() == 0
        wait_for(lambda: out[-1].startswith('out.png: 10 training records'), 30, 'last chart')
        # A new run: the log truncated and written afresh, shorter than before.
        tmpdir.join('train.csv').write(TRAIN_CAPTION + '\n' + ''.join(record(n) for n in range(3)))
        wait_for(lambda: out[-1].startswith('out.png: 3 training records') or viewed(), 30,
                 'chart of the new run', 0.01)
    assert ended == {'code': 0, 'stderr': b''}
    assert partial == [] and len(images) > 3
    counts = [int(line.split()[1]) for line in out]
    # Each line is a saved image and what it holds: records up to the last whole line only,
    # and where the run stands: a record every 20 iterations and every second.
    for line, count in zip(out, counts):
        assert line == 'out.png: %d training record%s; iteration %d, elapsed 0:00:%02d%s\n' % (
            count, '' if count == 1 else 's', 20 * (count - 1), count - 1,
            ', 20 it/s' if count > 1 else '')
    assert counts[-2:] == [10, 3] and counts[:-1] == sorted(counts[:-1])
    assert sorted(os.listdir(str(tmpdir))) == ['out.png', 'train.csv']  # no temporary left
    with open(str(tmpdir.join('out.png')), 'rb') as image:
        assert image.read().endswith(PNG_END)


def test_headless_watch_follows_a_raw_log_through_its_reader(tmpdir):
    with open(fixture_path('real', 'classifier-b.raw.log'), 'rb') as raw:
        data = raw.read()
    whole = log.rawlog.Reader(fixture_path('real', 'classifier-b.raw.log'))
    whole.read()
    train_rows, test_rows = len(whole.train()[0]), len(whole.test()[0])
    # Written now: its year is the one before now's where its last record would come
    # more than the time zones' 26 hours after now.
    import calendar
    now = time.localtime()
    year = now.tm_year - (calendar.timegm((now.tm_year, 8, 27, 10, 27, 42, 0, 0, 0))
                          > calendar.timegm(now) + 26 * 3600)
    # The run ends at 10:27:42 of its max_iter, 27 s after its first record.
    last = ('out.png: %d training records, %d test records; iteration 10000 of 10000, '
            'elapsed 0:00:27, 376 it/s, ETA 0:00:00, last record %s-08-27 10:27:42\n' % (
                train_rows, test_rows, year))
    cut = [i for i in range(len(data)) if data.startswith(b'Iteration ', i)][10] + 5
    tmpdir.join('run.log').write(data[:cut], 'wb')
    with watching(tmpdir, 'run.log') as (out, ended):
        with open(str(tmpdir.join('run.log')), 'ab') as raw:
            for start in range(cut, len(data), 5000):  # pieces that end within lines
                drawn = len(out)
                raw.write(data[start:start + 5000])
                raw.flush()
                # each piece drawn before the next comes, however busy the machine
                wait_for(lambda: len(out) > drawn, 30, 'chart of the piece')
        wait_for(lambda: last in out, 30, 'chart of the whole log')
    assert ended == {'code': 0, 'stderr': b''}
    assert len(out) > 3 and out[0] != last
    # Nothing is written beside the log but the chart asked for.
    assert out[-1] == last
    assert sorted(os.listdir(str(tmpdir))) == ['out.png', 'run.log']


def test_headless_watch_follows_every_run(tmpdir):
    """A raw log and two table runs, each growing, and a raw log whose solver has not
    started yet: all followed, each named in the line of every image."""
    with open(fixture_path('real', 'detector-d.raw.log'), 'rb') as raw:
        data = raw.read()
    cut = [i for i in range(len(data)) if data.startswith(b'Iteration ', i)][12]
    tmpdir.join('detector.log').write(data[:cut], 'wb')
    tmpdir.join('table.csv').write(TRAIN_CAPTION + '\n' + record(0))
    tmpdir.join('pair.csv').write(TRAIN_CAPTION + '\n' + record(0))
    tmpdir.join('pair.test.csv').write(TEST_CAPTION + '\n0,0.5,0.01,0.5,1\n')
    tmpdir.join('later.log').write(data[:data.index(b'Iteration ')], 'wb')
    with watching(tmpdir, 'detector.log', 'table.csv+', 'later.log',
                  'pair.csv+pair.test.csv') as (out, ended):
        wait_for(lambda: 'table: 1 training record;' in out[-1], 30, 'both runs')
        assert out[-1].startswith('out.png: detector: 6 training records, 0 test records; '
                                  'iteration 100, ')
        assert ' | later: 0 training records, 0 test records; no record yet | ' in out[-1]
        with open(str(tmpdir.join('detector.log')), 'ab') as raw:
            raw.write(data[cut:])
        for name in ('table.csv', 'pair.csv'):
            with open(str(tmpdir.join(name)), 'a') as table:
                table.write(record(1) + record(2))
        with open(str(tmpdir.join('pair.test.csv')), 'a') as table:
            table.write('40,2.5,0.01,0.75,0.5\n')
        with open(str(tmpdir.join('later.log')), 'ab') as raw:
            raw.write(data[data.index(b'Iteration '):])
        wait_for(lambda: out[-1].count('19 training records') == 2
                 and out[-1].count('iteration 40') == 2 and '2 test records' in out[-1],
                 30, 'every run grown')
    assert ended == {'code': 0, 'stderr': b''}
    images = [n for n, line in enumerate(out) if line.startswith('out.png: ')]
    last = out[images[-1]].rstrip('\n').split(' | ')
    assert len(last) == 4
    assert last[0].startswith('out.png: detector: 19 training records, 0 test records; '
                              'iteration 360, elapsed 0:01:50, ')
    assert last[1] == 'table: 3 training records; iteration 40, elapsed 0:00:02, 20 it/s'
    assert last[2].startswith('later: 19 training records, 0 test records; iteration 360, ')
    assert last[3] == ('pair: 3 training records, 2 test records; iteration 40, '
                       'elapsed 0:00:02, 20 it/s')
    assert out[images[-1] + 1:] == []  # no tables unless asked


def test_a_run_whose_solver_never_started_is_one_line_at_the_end(tmpdir):
    with open(fixture_path('real', 'detector-d.raw.log'), 'rb') as raw:
        data = raw.read()
    tmpdir.join('detector.log').write(data, 'wb')
    solver_set_up = data[:data.rindex(b'\n', 0, data.index(b'Iteration ')) + 1]
    tmpdir.join('never.log').write(solver_set_up, 'wb')
    with watching(tmpdir, 'never.log', 'detector.log', '--tables', 'tables') as (out, ended):
        pass
    assert ended == {'code': 1, 'stderr': b'trendchart: never.log: a solver log without '
                                          b'solver lines\n'}
    images = [n for n, line in enumerate(out) if line.startswith('out.png: ')]
    tables = [line.rstrip('\n') for line in out[images[-1] + 1:]]
    # none of the run that failed
    assert tables == ['tables/detector.log.train.csv', 'tables/detector.log.test.csv',
                      'tables/detector.log.series.solver.csv',
                      'tables/detector.log.series.train.csv']


# What a training script prints before its solver starts: a shell trace, its own lines.
PREAMBLE = '+ python tools/train_net.py --gpu 0 --iters 10000\nLoading the configuration\n'


def raw_start():
    with open(fixture_path('real', 'classifier-b.raw.log')) as raw:
        return raw.read()


@pytest.mark.parametrize('content, then, status, drawn', [
    (None, lambda: TRAIN_CAPTION + '\n' + record(0), 'waiting for the log to appear',
     'out.png: 1 training record; iteration 0, elapsed 0:00:00\n'),
    ('', lambda: TRAIN_CAPTION + '\n' + record(0), 'empty: waiting for its first line',
     'out.png: 1 training record; iteration 0, elapsed 0:00:00\n'),
    (TRAIN_CAPTION + '\n', lambda: record(0), 'waiting for its first record',
     'out.png: 1 training record; iteration 0, elapsed 0:00:00\n'),
    # (the last record's date takes its year from the file's time)
    (PREAMBLE, raw_start, 'no solver line and no table caption yet: waiting for one',
     'out.png: 100 training records, 21 test records; iteration 10000 of 10000, '),
], ids=['missing', 'empty', 'caption only', 'preamble only'])
def test_watch_waits_for_a_log_to_show_what_it_is_and_says_so(tmpdir, content, then, status,
                                                              drawn):
    path = tmpdir.join('train.csv')
    if content is not None:
        path.write(content)
    watch = start_python_m_log(tmpdir, ['train.csv', '--watch', '--no-show', '--interval',
                                        '0.05', '--output', 'out.png'])
    said = []
    reader = threading.Thread(target=lambda: said.extend(iter(watch.stderr.readline, b'')))
    reader.daemon = True
    reader.start()
    try:
        # what it waits for is said before the log shows more, however busy the machine
        wait_for(lambda: said, 30, 'the line of what the watch waits for')
        assert watch.poll() is None and not tmpdir.join('out.png').check()
        # Whole at once (written beside, then renamed), so that no other state is seen.
        tmpdir.join('next').write((content or '') + then())
        tmpdir.join('next').rename(path)
        wait_for(tmpdir.join('out.png').check, 30, 'image')
    finally:
        watch.send_signal(signal.SIGINT)
        stdout = watch.stdout.read()
        watch.wait(timeout=30)
        reader.join(30)
    assert (watch.returncode, b''.join(said)) == (
        0, ('trendchart: train.csv: %s\n' % status).encode())
    assert drawn in stdout.decode()


@pytest.mark.parametrize('backend', ['TkAgg', 'Agg'])
def test_without_a_display_the_watch_says_so_and_writes_each_redraw(tmpdir, backend):
    tmpdir.join('train.csv').write(TRAIN_CAPTION + '\n' + record(0))
    watch = start_python_m_log(tmpdir, ['train.csv', '--watch', '--interval', '0.05',
                                        '--output', 'out.png'], MPLBACKEND=backend)
    try:
        wait_for(tmpdir.join('out.png').check, 30, 'image')
    finally:
        watch.send_signal(signal.SIGINT)
        stdout, stderr = watch.communicate(timeout=30)
    assert (watch.returncode, stdout, stderr) == (
        0, b'out.png: 1 training record; iteration 0, elapsed 0:00:00\n',
        b'trendchart: no display: writing out.png at each redraw instead of showing a '
        b'window\n')


# Runs the command line in a window; counts how late Tk's timer events come while it
# watches (a window that stays responsive runs them on time), and what each redraw held.
CHILD = textwrap.dedent('''
    import json, sys, time
    import matplotlib.pyplot as plt
    from log.cli.render import chart
    from log.cli import main as cli

    end_by, args = sys.argv[1], sys.argv[2:]
    late, drawn, real_new_figure, real_draw = [], [], chart.new_figure, chart.draw

    def new_figure(options, **given):
        fig = real_new_figure(options, **given)
        window = fig.canvas.manager.window
        last = [time.time()]

        def tick():
            late.append(time.time() - last[0] - 0.05)
            last[0] = time.time()
            window.after(50, tick)
        window.after(50, tick)
        return fig

    def draw(fig, runs, options):
        drawn.append(runs[0].source.counts()[0][1])
        sys.stderr.write('drawn %d\\n' % drawn[-1])
        sys.stderr.flush()
        if end_by == 'close' and drawn[-1] == 3:
            window = fig.canvas.manager.window
            window.after(3000, lambda: window.tk.call(window.protocol('WM_DELETE_WINDOW')))
        return real_draw(fig, runs, options)

    chart.new_figure, chart.draw = new_figure, draw
    sys.stderr.write('started\\n')
    sys.stderr.flush()
    code = cli.main(args)
    print(json.dumps({'code': code, 'backend': plt.get_backend(), 'drawn': drawn,
                      'late': sorted(late)[-3:], 'ticks': len(late)}))
''')


@pytest.mark.parametrize('end_by', ['ctrl-c', 'close'])
def test_watch_in_a_window_stays_responsive_and_saves_the_last_chart(display, tmpdir, end_by):
    tmpdir.join('train.csv').write(TRAIN_CAPTION + '\n' + record(0))
    env = python_m_log_env(DISPLAY=display, MPLBACKEND='TkAgg')
    child = subprocess.Popen([sys.executable, '-c', CHILD, end_by, 'train.csv', '--watch',
                              '--interval', '1.5', '--output', 'out.png'],
                             cwd=str(tmpdir), env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
    with killed_if_left(child):
        assert child.stderr.readline() == b'started\n'
        assert child.stderr.readline() == b'drawn 1\n'
        with open(str(tmpdir.join('train.csv')), 'a') as log:
            log.write(record(1) + record(2))
        assert child.stderr.readline() == b'drawn 3\n'
        time.sleep(3)
        if end_by == 'ctrl-c':
            child.send_signal(signal.SIGINT)
        stdout, stderr = child.communicate(timeout=30)
    assert child.returncode == 0, stderr
    lines = stdout.decode('utf-8').splitlines()
    assert lines[0] == 'out.png: 3 training records; iteration 40, elapsed 0:00:02, 20 it/s'
    seen = json.loads(lines[-1])
    assert (seen['code'], seen['backend']) == (0, 'TkAgg')
    assert seen['drawn'][0] == 1 and seen['drawn'][-1] == 3
    # Late by a redraw at most, never by the 1.5 s between two reads: only the two redraws
    # (the first chart and the one of the new records) may hold a tick up, so the third
    # latest tick is on time; a watch that slept through its interval would run a few
    # ticks, each about 1.5 s late. seen['late'] holds the three latest, in order.
    assert seen['ticks'] > 10 and seen['late'][0] < 1.0, seen
    with open(str(tmpdir.join('out.png')), 'rb') as image:
        assert image.read().endswith(PNG_END)
    assert sorted(os.listdir(str(tmpdir))) == ['out.png', 'train.csv']


def test_a_glued_line_of_a_writer_that_died_mid_line_is_skipped_and_the_watch_goes_on(tmpdir):
    tmpdir.join('train.csv').write(TRAIN_CAPTION + '\n' + record(0) + record(1))
    glued = record(2)[:7] + record(2)  # died after 7 characters, then wrote the whole record
    fault = ('1 line skipped (unreadable: train.csv, line 4: %d fields where a training log '
             'record has 7 (iters,tm,lr,bbox_loss,cls_loss,rpn_cls_loss,rpn_loss_bbox))'
             % len(glued.split(',')))
    with watching(tmpdir, 'train.csv') as (out, ended):
        with open(str(tmpdir.join('train.csv')), 'a') as log:
            log.write(glued)
            log.flush()
            wait_for(lambda: fault in out[-1], 30, 'chart past the glued line: %r' % out)
            log.write(record(3))
            log.flush()
            wait_for(lambda: out[-1].startswith('out.png: 3 training records'), 30,
                     'chart of the record after it')
    assert ended == {'code': 0, 'stderr': b''}
    assert out[-1] == ('out.png: 3 training records; iteration 60, elapsed 0:00:03, 20 it/s; '
                       + fault + '\n')
