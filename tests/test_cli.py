# The command line `python -m log`: what it passes to the report, what it
# prints, and how it fails.
import importlib
import os
import shutil
import sys

import numpy
import pandas
import pytest

import log.trendchart
from chart_image import BBOX_BLUE, TEST_GREEN, is_uniform, open_jpeg, pixels_near
from conftest import fixture_path
from versions import PY2, py2_only, subprocess

# How the interpreter and the libraries name what went wrong, as the one line shows it.
MISSING_FILE = 'IOError' if PY2 else 'FileNotFoundError'
A_DIRECTORY = 'IOError' if PY2 else 'IsADirectoryError'
# pandas 0.24 says a directory gives no table; later releases let the open() fail.
DIRECTORY_LOG = 'ParserError: ' if PY2 else "IsADirectoryError: [Errno 21] Is a directory: "


def parse_failure(text):
    """pandas' own message for a cell it cannot parse (its quotes differ between releases)."""
    try:
        pandas.to_numeric(numpy.array([text], dtype=object))
    except ValueError as error:
        return str(error)
    raise AssertionError('pandas parsed %r' % text)


BAD = parse_failure('bad')

BUILD_DIR = os.path.dirname(os.path.dirname(os.path.abspath(log.trendchart.__file__)))
EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, 'examples')


def python_m_log(cwd, args, **env_changes):
    """(exit code, stdout, stderr) of `python -m log ARGS` in cwd, headless."""
    env = dict(os.environ, PYTHONPATH=BUILD_DIR, MPLBACKEND='Agg')
    env.pop('DISPLAY', None)
    for name, value in env_changes.items():
        env[name] = value
    done = subprocess.run([sys.executable, '-m', 'log'] + list(args), cwd=str(cwd), env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120,
                          universal_newlines=True)
    return done.returncode, done.stdout, done.stderr


def listing(directory):
    return sorted(os.path.relpath(os.path.join(root, name), str(directory))
                  for root, dirs, names in os.walk(str(directory)) for name in names + dirs)


@pytest.fixture
def run(tmpdir):
    """tmpdir holding runs/a/ with the example logs, and a few broken ones beside them."""
    run_dir = tmpdir.mkdir('runs').mkdir('a')
    for name in ('train.log', 'test.log'):
        shutil.copy(os.path.join(EXAMPLES, name), str(run_dir.join(name)))
    shutil.copy(fixture_path('train_bad_cls_loss.log'), str(tmpdir.join('bad_train.log')))
    shutil.copy(fixture_path('test_bad_loss.log'), str(tmpdir.join('bad_test.log')))
    tmpdir.mkdir('a_directory')
    return tmpdir


@pytest.fixture
def cli():
    return importlib.import_module('log.__main__')


# --- success ---------------------------------------------------------------

@pytest.mark.parametrize('cwd, args, printed, test_panel', [
    ('.', ['runs/a/train.log', 'runs/a/test.log', '--no-show'], 'runs/a/train.log.jpg', True),
    ('.', ['--no-show', 'runs/a/train.log'], 'runs/a/train.log.jpg', False),
    ('runs/a', ['train.log', 'test.log', '--scale', '3', '--no-show'], 'train.log.jpg', True),
], ids=['with a test log', 'without a test log', 'no directory part'])
def test_no_show_writes_the_image_and_prints_its_path(run, cwd, args, printed, test_panel):
    before = listing(run)
    # TkAgg without a display fails on the first figure: --no-show must win.
    code, out, err = python_m_log(run.join(cwd), args, MPLBACKEND='TkAgg')
    assert (code, out, err) == (0, printed + '\n', '')
    image_path = str(run.join(cwd, printed))
    assert listing(run) == sorted(before + [os.path.relpath(image_path, str(run))])
    image = open_jpeg(image_path)
    assert not is_uniform(image) and pixels_near(image, BBOX_BLUE) > 100
    assert (pixels_near(image, TEST_GREEN) > 100) == test_panel


def test_an_absolute_training_log_prints_an_absolute_path(run):
    train_log = str(run.join('runs', 'a', 'train.log'))
    code, out, err = python_m_log(run, [train_log, '--no-show'])
    assert (code, out, err) == (0, train_log + '.jpg\n', '')


@pytest.mark.parametrize('argv, called', [
    (['t.log'], ('t.log', '', 10)),
    (['t.log', 'u.log'], ('t.log', 'u.log', 10)),
    (['--scale', '5', 't.log', 'u.log'], ('t.log', 'u.log', 5)),
    (['t.log', '--scale=07'], ('t.log', '', 7)),
    (['runs/a/t.log', '--scale', '1'], ('runs/a/t.log', '', 1)),
], ids=['train only', 'train and test', 'scale', 'scale with leading zero', 'scale 1'])
def test_arguments_reach_the_report(trendchart, cli, capsys, argv, called):
    calls = []
    trendchart.show_logs = lambda *args: calls.append(args)
    assert cli.main(argv) == 0
    assert calls == [called]
    assert type(calls[0][2]) is int
    assert capsys.readouterr() == (called[0] + '.jpg\n', '')


# --- failures ------------------------------------------------------------------

@pytest.mark.parametrize('args, line', [
    (['missing.log'], 'trendchart: missing.log: %s: ' % MISSING_FILE),
    (['bad_train.log'], 'trendchart: bad_train.log: ValueError: '
                        '%s\n' % BAD),
    (['a_directory'], 'trendchart: a_directory: ' + DIRECTORY_LOG),
    (['runs/a/train.log', 'bad_test.log'], 'trendchart: bad_test.log: ValueError: '
                                           '%s\n' % BAD),
    (['runs/a/train.log', 'a_directory'], 'trendchart: a_directory: ' + DIRECTORY_LOG),
], ids=['missing training log', 'malformed training log', 'training log is a directory',
        'unparseable test log', 'test log is a directory'])
def test_a_bad_log_gives_one_line_naming_it_and_exit_1(run, args, line):
    before = listing(run)
    code, out, err = python_m_log(run, args + ['--no-show'])
    assert (code, out) == (1, '')
    assert err.startswith(line)
    assert err.count('\n') == 1 and err.endswith('\n')
    assert 'Traceback' not in err
    assert listing(run) == before


def test_an_image_that_cannot_be_written_names_the_training_log(run):
    run.join('runs', 'a', 'train.log.jpg').mkdir()
    before = listing(run)
    code, out, err = python_m_log(run, ['runs/a/train.log', '--no-show'])
    assert (code, out) == (1, '')
    # the path as the library opened it: matplotlib 3.7 makes it absolute
    assert err.startswith("trendchart: runs/a/train.log: %s: [Errno 21] Is a directory: '"
                          % A_DIRECTORY)
    assert err.endswith("runs/a/train.log.jpg'\n") and err.count('\n') == 1
    assert listing(run) == before


@py2_only('matplotlib 3 draws without a window when TkAgg finds no display; 2.2 fails')
def test_without_no_show_the_back_end_is_left_to_the_environment(run):
    # TkAgg and no display: the window cannot open, and that is reported as one line.
    code, out, err = python_m_log(run, ['runs/a/train.log'], MPLBACKEND='TkAgg')
    assert (code, out) == (1, '')
    assert err == ('trendchart: runs/a/train.log: TclError: '
                   'no display name and no $DISPLAY environment variable\n')
    assert not run.join('runs', 'a', 'train.log.jpg').check()


def test_a_message_of_several_lines_is_printed_as_one(trendchart, cli, capsys):
    def show_logs(*args):
        raise ValueError('Error tokenizing data.\n  C error: Expected 7 fields\n')

    trendchart.show_logs = show_logs
    assert cli.main(['t.log']) == 1
    assert capsys.readouterr() == (
        '', 'trendchart: t.log: ValueError: Error tokenizing data. C error: Expected 7 fields\n')


@pytest.mark.parametrize('args, complaint', [
    (['train.log', '--scale', '0'], 'argument --scale'),
    (['train.log', '--scale', '-3'], 'argument --scale'),
    (['train.log', '--scale', 'x'], 'argument --scale'),
    (['train.log', '--scale', '2.5'], 'argument --scale'),
    (['train.log', '--scale'], 'argument --scale'),
    ([], 'too few arguments' if PY2 else 'the following arguments are required: TRAIN_LOG'),
    (['train.log', 'test.log', 'extra.log'], 'unrecognized arguments: extra.log'),
    (['train.log', '--show-not'], 'unrecognized arguments: --show-not'),
], ids=['scale 0', 'negative scale', 'scale not a number', 'fractional scale', 'scale missing',
        'no training log', 'a third log', 'unknown option'])
def test_usage_errors_exit_2_and_write_nothing(run, args, complaint):
    before = listing(run)
    code, out, err = python_m_log(run, args + ['--no-show'] if args else args)
    assert (code, out) == (2, '')
    assert err.startswith('usage: python -m log ')
    assert complaint in err.splitlines()[-1]
    assert 'Traceback' not in err
    assert listing(run) == before
