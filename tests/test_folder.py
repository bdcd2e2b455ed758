# Runs found in a folder: every log under it a run labelled by its path there (tables
# paired, a directory run claimed by its format), files that are no log left out in one
# line each without failing the chart, the search's bounds (files looked at, a symlink
# loop), and the runs that appear later under --watch and --serve.
import json
import os
import shutil
import threading

import pytest

from conftest import EXAMPLES, fixture_path
from isolated import killed_if_left, python_m_log, start_python_m_log
from served import Served, needs_python3, wait_for
from shared import TEST_CAPTION, TRAIN_CAPTION
from log.cli import folder
from log.cli.sources import formats

CLASSIFIER = fixture_path('real', 'classifier-b.raw.log')
DETECTOR = fixture_path('real', 'detector-d.raw.log')


def make_runs(root):
    """A folder of runs and of files that are no log: (its path, the labels of its runs,
    the files that must be said to be left out)."""
    root = str(root)
    for directory in ('a', os.path.join('b', 'deep')):
        os.makedirs(os.path.join(root, directory))
    shutil.copy(CLASSIFIER, os.path.join(root, 'a'))
    shutil.copy(DETECTOR, os.path.join(root, 'b', 'deep'))
    for name in ('run-b.train.log', 'run-b.test.log'):
        shutil.copy(os.path.join(EXAMPLES, name), os.path.join(root, 'b'))
    # A test table alone is a run of its own; its partner's name is another's.
    with open(os.path.join(root, 'b', 'other.test.csv'), 'w') as f:
        f.write(TEST_CAPTION + '\n0,1.0,0.01,0.5,1.5\n')
    with open(os.path.join(root, 'notes.txt'), 'w') as f:
        f.write('lr 0.01, five seeds\n')
    with open(os.path.join(root, 'a', 'weights.bin'), 'wb') as f:
        f.write(b'\0\x01\x02' * 1000)
    open(os.path.join(root, 'empty.log'), 'w').close()
    for quiet in ('.hidden.log', 'chart.png'):  # never taken for a log, and never said
        with open(os.path.join(root, quiet), 'w') as f:
            f.write('not a log\n')
    os.symlink(os.pardir, os.path.join(root, 'b', 'deep', 'up'))  # a loop: b/deep/up/deep/...
    labels = ['a/classifier-b.raw.log', 'b/other.test.csv', 'b/run-b.train.log',
              'b/deep/detector-d.raw.log']
    left_out = ['a/weights.bin', 'empty.log', 'notes.txt']
    return root, labels, left_out


def json_objects(out):
    return [json.loads(line) for line in out.splitlines()]


def test_every_log_under_a_folder_is_a_run_and_what_is_no_log_is_one_line(tmpdir):
    root, labels, left_out = make_runs(tmpdir.join('runs'))
    code, out, err = python_m_log(tmpdir, ['runs', '--summary', '--json'])
    assert code == 0, err
    objects = json_objects(out)
    assert [o['run'] for o in objects if o['type'] == 'run'] == labels
    # The training table took its test table along: one run with both tables.
    tables = set(o['table'] for o in objects
                 if o['type'] == 'series' and o['run'] == 'b/run-b.train.log')
    assert {'train', 'test'} <= tables
    lines = err.splitlines()
    assert len(lines) == len(left_out), err
    for name in left_out:
        assert sum(os.path.join('runs', name) + ': left out' in line for line in lines) == 1
    assert 'Error' not in err


def test_a_folder_s_chart_is_drawn_into_it_and_a_folder_without_logs_is_one_line(tmpdir):
    root, labels, _ = make_runs(tmpdir.join('runs'))
    code, out, err = python_m_log(tmpdir, ['runs', '--no-show', '--size', '4x3'])
    assert code == 0, err
    assert out == os.path.join('runs', 'runs.jpg') + '\n'
    assert os.path.getsize(os.path.join(root, 'runs.jpg')) > 0
    # Its own image is no run the next time.
    assert python_m_log(tmpdir, ['runs', '--summary'])[2] == err
    tmpdir.join('bare').mkdir()
    tmpdir.join('bare', 'notes.txt').write('nothing here\n')
    code, out, err = python_m_log(tmpdir, ['bare', '--no-show'])
    assert (code, out) == (1, '')
    assert err.splitlines()[-1] == 'trendchart: bare: no log found there'


@pytest.mark.parametrize('names, runs', [
    # (files in one directory, their runs: each training table with its test table)
    (['a.train.csv', 'a.test.csv'], [('a.train.csv', 'a.test.csv')]),
    (['train.log', 'test.log'], [('train.log', 'test.log')]),
    (['train_25.log', 'test_25.log', 'test_7.log'],
     [('test_7.log', ''), ('train_25.log', 'test_25.log')]),
    (['trainer.train.csv', 'trainer.test.csv'], [('trainer.train.csv', 'trainer.test.csv')]),
    (['a.train.csv', 'b.test.csv'], [('a.train.csv', ''), ('b.test.csv', '')]),
])
def test_a_training_table_takes_the_test_table_of_its_name(tmpdir, names, runs):
    for name in names:
        caption = TEST_CAPTION if name.startswith('test') or '.test.' in name else TRAIN_CAPTION
        tmpdir.join(name).write(caption + '\n')
    said = []
    found = folder.Search(str(tmpdir), lambda path, reason: said.append(path)).look()
    assert [(os.path.basename(f.train_log), os.path.basename(f.test_log)) for f in found] == runs
    assert said == []


def test_the_search_is_bounded_and_says_so_once(tmpdir):
    for n in range(5):
        shutil.copy(CLASSIFIER, str(tmpdir.join('run%d.log' % n)))
    said = []
    search = folder.Search(str(tmpdir), lambda path, reason: said.append(reason), final=False,
                           most_files=3)
    assert [f.label for f in search.look()] == ['run0.log', 'run1.log', 'run2.log']
    # Looked at again (a watch), the files taken count no more: the rest is found.
    assert [f.label for f in search.look()] == ['run3.log', 'run4.log']
    assert said == ['searched no further than 3 files']


def test_a_directory_that_cannot_be_read_is_one_line_and_the_rest_is_searched(tmpdir,
                                                                              monkeypatch):
    import errno
    tmpdir.join('closed').mkdir()
    shutil.copy(CLASSIFIER, str(tmpdir.join('open.log')))
    listdir = os.listdir

    def refused(path):
        if os.path.basename(path) == 'closed':
            raise OSError(errno.EACCES, os.strerror(errno.EACCES), path)
        return listdir(path)
    monkeypatch.setattr(os, 'listdir', refused)
    said = []
    search = folder.Search(str(tmpdir), lambda path, reason: said.append((path, reason)))
    assert [f.label for f in search.look()] == ['open.log']
    assert said == [(str(tmpdir.join('closed')), 'left out: ' + os.strerror(errno.EACCES))]


def test_a_directory_that_a_format_claims_is_one_run_and_its_subdirectories_are_searched(
        tmpdir, monkeypatch):
    class DirectoryFormat(object):
        NAME = 'directory of records'

        @staticmethod
        def looks_like(head):
            return False

        @staticmethod
        def looks_like_directory(path):
            return os.path.basename(path).startswith('events')

    monkeypatch.setattr(formats, 'FORMATS', (DirectoryFormat,) + formats.FORMATS)
    tmpdir.join('events-1').mkdir()
    tmpdir.join('events-1', 'part.0').write('records\n')  # its own: not asked
    tmpdir.join('events-1', 'seed').mkdir()
    shutil.copy(CLASSIFIER, str(tmpdir.join('events-1', 'seed', 'raw.log')))
    said = []
    found = folder.Search(str(tmpdir), lambda path, reason: said.append(path)).look()
    assert [(f.label, f.train_log) for f in found] == [
        ('events-1', str(tmpdir.join('events-1'))),
        (os.path.join('events-1', 'seed', 'raw.log'),
         str(tmpdir.join('events-1', 'seed', 'raw.log')))]
    assert said == []


def copied_in(source, directory, name):
    """A log that appears whole: written under a hidden name, then renamed."""
    hidden = os.path.join(directory, '.' + name)
    shutil.copy(source, hidden)
    os.rename(hidden, os.path.join(directory, name))


def watching(tmpdir):
    """A headless watch of the folder runs, and the lines of its standard output and of its
    standard error as they come."""
    watch = start_python_m_log(tmpdir, ['runs', '--watch', '--no-show', '--interval', '0.1',
                                        '--output', 'out.png', '--size', '4x3'])
    out, err = [], []

    def read(stream, lines):
        for line in iter(stream.readline, b''):
            lines.append(line.decode('utf-8'))
    readers = [threading.Thread(target=read, args=pair)
               for pair in ((watch.stdout, out), (watch.stderr, err))]
    for reader in readers:
        reader.daemon = True
        reader.start()
    return watch, out, err, readers


def test_a_watch_of_a_folder_takes_the_runs_that_appear_in_it(tmpdir):
    runs = tmpdir.join('runs')
    runs.mkdir()
    shutil.copy(CLASSIFIER, str(runs.join('first.log')))
    watch, out, err, readers = watching(tmpdir)
    with killed_if_left(watch):
        wait_for(lambda: out, 60, 'first image')
        assert ' | ' not in out[0]  # one run: the line names none
        runs.join('sub').mkdir()
        copied_in(DETECTOR, str(runs.join('sub')), 'later.log')
        wait_for(lambda: any(line.startswith('out.png: first.log: ') and
                             ' | sub/later.log: ' in line for line in out), 60,
                 'the run that appeared')
        watch.send_signal(2)
        assert watch.wait(timeout=30) == 0
        for reader in readers:
            reader.join(5)
    assert err == []


def test_a_watch_of_a_folder_without_a_run_left_waits_for_one(tmpdir):
    runs = tmpdir.join('runs')
    runs.mkdir()
    watch, out, err, readers = watching(tmpdir)
    waiting = 'trendchart: runs: no log in it yet: waiting for one to appear\n'
    with killed_if_left(watch):
        wait_for(lambda: err, 60, 'the line of what the watch waits for')
        assert err == [waiting] and out == []
        # A table whose one record cannot be read: it is skipped, the run waits for a
        # record (and fails at the end without one), and the watch goes on.
        with open(str(runs.join('.bad.train.csv')), 'w') as f:
            f.write(TRAIN_CAPTION + '\n0,0,0.1,1,1\n')
        os.rename(str(runs.join('.bad.train.csv')), str(runs.join('bad.train.csv')))
        wait_for(lambda: len(err) > 1, 60, 'the line of the run that failed')
        assert watch.poll() is None, err  # no run left, and yet one may come
        copied_in(CLASSIFIER, str(runs), 'good.log')
        wait_for(lambda: out or watch.poll() is not None, 60, 'image of the run that came')
        assert watch.poll() is None, err
        watch.send_signal(2)
        code = watch.wait(timeout=30)
        for reader in readers:
            reader.join(5)
    assert code == 1  # a log failed
    assert out and all(line.startswith('out.png: ') for line in out)
    assert err[0] == waiting
    bad = [line for line in err if line.startswith('trendchart: runs/bad.train.csv: ')]
    assert len(bad) == 2 and bad[0].endswith(': waiting for its first record\n'), err
    assert bad[1].startswith('trendchart: runs/bad.train.csv: no records after the caption '
                             'line (1 unreadable: runs/bad.train.csv, line 2: 5 fields'), err


@needs_python3
def test_a_served_folder_sends_each_page_the_runs_that_appear_in_it(tmpdir):
    from event_stream import events_of, open_stream
    runs = tmpdir.join('runs')
    runs.mkdir()
    served = Served(tmpdir, ['runs'], extra=['--interval', '0.1'])
    try:
        stream = open_stream(served.port)
        copied_in(CLASSIFIER, str(runs), 'later.log')

        def named(events):
            return [run['name'] for name, data in events if name == 'runs' for run in data]
        events = events_of(stream, lambda e: 'later.log' in named(e) and any(
            name == 'data' for name, _ in e))
        assert named(events) == ['later.log']
        stream.close()
    finally:
        code, _, err = served.stop()
    assert code == 0, err
