# The files the command line reads and writes: a log that is not a regular file is refused
# without waiting, also when put in place during --watch; a raw log's tables that cannot be
# written beside it are a warning, and --tables puts them elsewhere; an image written over
# keeps its permission bits and its symlink; an image that would overwrite a log is refused.
import os
import shutil
import signal
import stat
import sys

import pytest

from conftest import EXAMPLES, fixture_path
from isolated import python_m_log, python_m_log_env, start_python_m_log
from rawlog_logs import display
from test_runchart_watch import record
from shared import TRAIN_CAPTION
from versions import subprocess

RAW = fixture_path('real', 'classifier-b.raw.log')


def put_in_place(tmpdir, name, kind):
    """Puts a FIFO, or a symlink to a character device, in the log's place at once."""
    beside = str(tmpdir.join('.new'))
    if kind == 'fifo':
        os.mkfifo(beside)
    else:
        os.symlink('/dev/zero', beside)
    os.rename(beside, str(tmpdir.join(name)))


@pytest.mark.parametrize('kind, what', [('fifo', 'a FIFO'),
                                        ('device', 'a character device')])
@pytest.mark.parametrize('log', ['train.csv', 'run.log'])
def test_a_log_replaced_by_a_fifo_or_device_during_watch_is_said_and_followed_on(tmpdir, log,
                                                                                kind, what):
    # As the page does: the fault said once, the chart kept, and the log read again until
    # a log is back in its place.
    if log == 'run.log':
        with open(RAW, 'rb') as raw:
            whole = raw.read()
        tmpdir.join(log).write(whole[:whole.index(b'\n', len(whole) // 2) + 1], 'wb')
    else:
        whole = (TRAIN_CAPTION + '\n' + record(0) + record(1)).encode('ascii')
        tmpdir.join(log).write(whole[:whole.index(record(1).encode('ascii'))], 'wb')
    watch = start_python_m_log(tmpdir, [log, '--watch', '--no-show', '--interval', '0.05',
                                        '--output', 'out.png', '--size', '3x2'])
    try:
        first = watch.stdout.readline()
        assert first.startswith(b'out.png: ')
        put_in_place(tmpdir, log, kind)  # never waited on: the open does not block
        assert watch.stderr.readline().decode('utf-8') == (
            'trendchart: %s: %s, not a regular file\n' % (log, what))
        beside = tmpdir.join('.back')
        beside.write(whole, 'wb')  # the run's log back, grown meanwhile
        os.rename(str(beside), str(tmpdir.join(log)))
        again = watch.stdout.readline()
        assert again.startswith(b'out.png: ') and again != first
        watch.send_signal(signal.SIGINT)
        stdout, stderr = watch.communicate(timeout=30)
    finally:
        if watch.poll() is None:
            watch.kill()
            watch.wait()
    assert (watch.returncode, stderr) == (0, b'')


@pytest.mark.parametrize('options', [[], ['--smooth', '0.5'], ['--watch']],
                         ids=['module chart', 'run chart', 'watch'])
def test_a_fifo_given_as_a_log_is_refused_without_waiting(tmpdir, options):
    os.mkfifo(str(tmpdir.join('train.log')))
    code, out, err = python_m_log(tmpdir, ['train.log', '--no-show'] + options)
    assert (code, out, err) == (1, '', 'trendchart: train.log: not a file (the training log)\n')


def without_overriding_permissions():
    """Run in the child before it starts the command line: root writes into any directory,
    so as root the child gives up the two capabilities that let it, for good."""
    if os.geteuid() == 0:
        import ctypes
        libc = ctypes.CDLL(None, use_errno=True)
        for capability in (1, 2):  # CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH
            if libc.prctl(24, capability, 0, 0, 0) != 0:  # PR_CAPBSET_DROP
                raise OSError(ctypes.get_errno(), 'prctl(PR_CAPBSET_DROP)')


@pytest.fixture
def read_only_run(tmpdir):
    """tmpdir holding ro/, a directory that the command line cannot write into, with a raw
    log, and out/, one that it can; read_only_run(args) runs the command line there."""
    shutil.copy(RAW, str(tmpdir.mkdir('ro').join('run.log')))
    tmpdir.mkdir('out')
    os.chmod(str(tmpdir.join('ro')), 0o555)

    def run(args):
        done = subprocess.run([sys.executable, '-m', 'log'] + args + ['--no-show'],
                              cwd=str(tmpdir), env=python_m_log_env(), stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, universal_newlines=True, timeout=120,
                              preexec_fn=without_overriding_permissions)
        return done.returncode, done.stdout, done.stderr
    run.base = str(tmpdir)
    try:
        yield run
    finally:
        os.chmod(str(tmpdir.join('ro')), 0o755)


def test_a_raw_log_in_a_read_only_directory_is_charted_elsewhere_without_a_word(
        read_only_run):
    assert read_only_run(['ro/run.log', '--output', 'out/chart.png']) == (
        0, 'out/chart.png\n', '')
    assert sorted(os.listdir(os.path.join(read_only_run.base, 'out'))) == ['chart.png']
    assert os.listdir(os.path.join(read_only_run.base, 'ro')) == ['run.log']


# The tables of the raw log: the module's two, then one per series table it prints.
TABLES = ['run.log.train.csv', 'run.log.test.csv', 'run.log.series.test.csv',
          'run.log.series.solver.csv', 'run.log.series.train.csv']
IN_OUT = ''.join('out/%s\n' % name for name in TABLES)


@pytest.mark.parametrize('args, code, out, err, written', [
    (['--tables', 'out', '--output', 'out/chart.png'], 0, IN_OUT + 'out/chart.png\n', '',
     ['chart.png'] + TABLES),
    # Tables that cannot be written are one line and the exit status; the chart is drawn.
    (['--tables', 'ro', '--output', 'out/chart.png'], 1, 'out/chart.png\n',
     'trendchart: ro: cannot write the tables of ro/run.log there: Permission denied\n',
     ['chart.png']),
    (['--tables', 'out'], 1, IN_OUT,
     'trendchart: ro/run.log.jpg: cannot write the image: Permission denied\n', TABLES),
], ids=['into a directory', 'into one that cannot be written', 'image beside the log'])
def test_tables_dir_chooses_where_the_tables_go(read_only_run, args, code, out, err, written):
    assert read_only_run(['ro/run.log'] + args) == (code, out, err)
    assert sorted(os.listdir(os.path.join(read_only_run.base, 'out'))) == sorted(written)
    assert os.listdir(os.path.join(read_only_run.base, 'ro')) == ['run.log']


def example_run(tmpdir):
    for name in ('train.log', 'test.log'):
        shutil.copy(os.path.join(EXAMPLES, name), str(tmpdir.join(name)))


def chart_to(tmpdir, output):
    return python_m_log(tmpdir, ['train.log', 'test.log', '--no-show', '--size', '3x2',
                                 '--output', output])


@pytest.mark.parametrize('mode', [0o600, 0o640, 0o444], ids=['0600', '0640', '0444'])
def test_an_image_written_over_keeps_its_permission_bits(tmpdir, mode):
    example_run(tmpdir)
    tmpdir.join('chart.png').write('old')
    os.chmod(str(tmpdir.join('chart.png')), mode)
    assert chart_to(tmpdir, 'chart.png') == (0, 'chart.png\n', '')
    assert stat.S_IMODE(os.stat(str(tmpdir.join('chart.png'))).st_mode) == mode
    assert tmpdir.join('chart.png').read('rb').startswith(b'\x89PNG')


@pytest.mark.parametrize('target_exists', [True, False], ids=['target', 'dangling link'])
def test_an_image_through_a_symlink_writes_its_target(tmpdir, target_exists):
    example_run(tmpdir)
    images = tmpdir.mkdir('images')
    if target_exists:
        images.join('chart.png').write('old')
    os.symlink(os.path.join('images', 'chart.png'), str(tmpdir.join('link.png')))
    assert chart_to(tmpdir, 'link.png') == (0, 'link.png\n', '')
    assert os.readlink(str(tmpdir.join('link.png'))) == os.path.join('images', 'chart.png')
    assert images.join('chart.png').read('rb').startswith(b'\x89PNG')
    assert os.listdir(str(images)) == ['chart.png']  # no temporary left


@pytest.mark.parametrize('logs, output, link', [
    (['train.png'], 'train.png', None),
    (['train.log', 'test.log'], 'link.png', 'test.log'),
    (['train.log', 'test.log'], 'hard.png', 'hard:train.log'),
    (['train.log', 'train.log.jpg'], None, None),
], ids=['the training log', 'a symlink to the test log', 'a hard link to the training log',
        'the default image is the test log'])
def test_an_image_that_would_overwrite_a_log_is_a_usage_error(tmpdir, logs, output, link):
    example_run(tmpdir)
    if 'train.png' in logs:
        os.rename(str(tmpdir.join('train.log')), str(tmpdir.join('train.png')))
    if 'train.log.jpg' in logs:
        os.rename(str(tmpdir.join('test.log')), str(tmpdir.join('train.log.jpg')))
    if link and link.startswith('hard:'):
        os.link(str(tmpdir.join(link[5:])), str(tmpdir.join(output)))
    elif link:
        os.symlink(link, str(tmpdir.join(output)))
    before = dict((name, tmpdir.join(name).read('rb')) for name in os.listdir(str(tmpdir))
                  if not tmpdir.join(name).islink())
    image = output or 'train.log.jpg'
    log = {'link.png': 'test.log', 'hard.png': 'train.log'}.get(image, image)
    code, out, err = python_m_log(tmpdir, logs + ['--no-show'] + (
        ['--output', output] if output else []))
    assert (code, out) == (2, '')
    assert err.startswith('usage: python -m log ')
    assert err.splitlines()[-1].endswith('error: the image %s would overwrite the log %s: '
                                         'give another --output' % (image, log))
    assert before == dict((name, tmpdir.join(name).read('rb'))
                          for name in os.listdir(str(tmpdir)) if not tmpdir.join(name).islink())


@pytest.mark.parametrize('second, code, err', [
    ('b/run.log', 1, 'trendchart: b/run.log: its tables would be written over those of '
                     'a/run.log: give them another --tables directory\n'),
    ('a/run.log', 0, ''),
], ids=['another log of that name', 'the same log twice'])
def test_two_raw_runs_whose_tables_would_meet_in_one_tables_dir_are_kept_apart(
        tmpdir, second, code, err):
    for run in ('a', 'b'):
        shutil.copy(RAW, str(tmpdir.mkdir(run).join('run.log')))
    tmpdir.mkdir('out')
    done = python_m_log(tmpdir, ['a/run.log', second, '--tables', 'out', '--output',
                                 'chart.png', '--no-show'])
    assert (done[0], done[2]) == (code, err)
    tables = IN_OUT * (2 if second == 'a/run.log' else 1)  # as each run writes them
    assert done[1] == tables + 'chart.png\n'


@pytest.mark.parametrize('links, code, err', [
    ([('loop.png', 'loop.png')], 2,
     'trendchart: loop.png: a symlink loop, not a file to write the image to: give another '
     '--output\n'),
    ([('loop.png', 'other.png'), ('other.png', 'loop.png')], 2,
     'trendchart: loop.png: a symlink loop, not a file to write the image to: give another '
     '--output\n'),
    ([('loop.png', os.path.join('missing', 'chart.png'))], 1,
     'trendchart: loop.png: cannot write the image: No such file or directory\n'),
], ids=['a link to itself', 'two links to each other', 'a link into a missing directory'])
def test_an_image_onto_a_link_that_leads_nowhere_is_one_line_and_the_link_kept(
        tmpdir, links, code, err):
    example_run(tmpdir)
    for name, target in links:
        os.symlink(target, str(tmpdir.join(name)))
    assert chart_to(tmpdir, 'loop.png') == (code, '', err)
    assert [(name, os.readlink(str(tmpdir.join(name)))) for name, _ in links] == links
    assert sorted(os.listdir(str(tmpdir))) == sorted(['train.log', 'test.log'] +
                                                     [name for name, _ in links])


def wide_series_log(records):
    """A raw log whose training series table is far larger than its other tables: ten
    outputs of long values that no layout column takes."""
    pairs = [('wide_%d' % k, '0.12345678901234567') for k in range(10)]
    return ''.join(display('10:%02d:%02d.%04d' % (i // 60 % 60, i % 60, i), i, pairs,
                           lr='0.1') for i in range(records))


def limited_file_size(size):
    """Run in the child: no file it writes may grow past size bytes (a full disk, for the
    file being written); a write past it fails with EFBIG rather than a signal."""
    def limit():
        import resource
        import signal
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
    return limit


def test_tables_that_cannot_all_be_written_are_none_and_the_chart_is_drawn(tmpdir):
    tmpdir.join('run.log').write(wide_series_log(400))
    tmpdir.mkdir('out')
    done = subprocess.run(
        [sys.executable, '-m', 'log', 'run.log', '--tables', 'out', '--no-show', '--size',
         '2x2', '--dpi', '40', '--output', 'chart.png'], cwd=str(tmpdir),
        env=python_m_log_env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        universal_newlines=True, timeout=120, preexec_fn=limited_file_size(40000))
    assert (done.returncode, done.stdout, done.stderr) == (
        1, 'chart.png\n',
        'trendchart: out: cannot write the tables of run.log there: File too large\n')
    assert os.listdir(str(tmpdir.join('out'))) == []  # nor any temporary
    assert tmpdir.join('chart.png').read('rb').startswith(b'\x89PNG')
