# The command line `python -m log`: what it passes to the report, what it
# prints, and how it fails.
import importlib
import os
import shutil
import sys

import numpy
import pandas
import pytest

from chart_image import BBOX_BLUE, TEST_GREEN, is_uniform, open_jpeg, pixels_near
from conftest import EXAMPLES, fixture_path
from isolated import BUILD, python_m_log
from served import Served
from shared import TEST_CAPTION, TRAIN_CAPTION
from versions import PY2, subprocess

# How the interpreter and the libraries name what went wrong, as the one line shows it.
A_DIRECTORY = 'IOError' if PY2 else 'IsADirectoryError'


def parse_failure(text):
    """pandas' own message for a cell it cannot parse (its quotes differ between releases)."""
    try:
        pandas.to_numeric(numpy.array([text], dtype=object))
    except ValueError as error:
        return str(error)
    raise AssertionError('pandas parsed %r' % text)


BAD = parse_failure('bad')

def listing(directory):
    return sorted(os.path.relpath(os.path.join(root, name), str(directory))
                  for root, dirs, names in os.walk(str(directory)) for name in names + dirs)


def refused_in_one_line(run, args, line):
    """The command line refuses ARGS with LINE alone, exit 1, and writes nothing."""
    before = listing(run)
    code, out, err = python_m_log(run, args + ['--no-show'])
    assert (code, out) == (1, '')
    assert err.startswith(line)
    assert err.count('\n') == 1 and err.endswith('\n')
    assert 'Traceback' not in err
    assert listing(run) == before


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
    code, out, err = python_m_log(run.join(cwd), args + ['--module-chart'], MPLBACKEND='TkAgg')
    assert (code, out, err) == (0, printed + '\n', '')
    image_path = str(run.join(cwd, printed))
    assert listing(run) == sorted(before + [os.path.relpath(image_path, str(run))])
    image = open_jpeg(image_path)
    assert not is_uniform(image) and pixels_near(image, BBOX_BLUE) > 100
    assert (pixels_near(image, TEST_GREEN) > 100) == test_panel


def test_an_absolute_training_log_prints_an_absolute_path(run):
    train_log = str(run.join('runs', 'a', 'train.log'))
    code, out, err = python_m_log(run, [train_log, '--no-show', '--module-chart'])
    assert (code, out, err) == (0, train_log + '.jpg\n', '')


@pytest.mark.parametrize('argv, called', [
    (['t.log'], ('t.log', '', 10)),
    (['t.log', 'u.log'], ('t.log', 'u.log', 10)),
    (['--scale', '5', 't.log', 'u.log'], ('t.log', 'u.log', 5)),
    (['t.log', '--scale=07'], ('t.log', '', 7)),
    (['runs/a/t.log', '--scale', '1'], ('runs/a/t.log', '', 1)),
], ids=['train only', 'train and test', 'scale', 'scale with leading zero', 'scale 1'])
def test_arguments_reach_the_report(trendchart, cli, capsys, tmpdir, monkeypatch, argv, called):
    monkeypatch.chdir(tmpdir)
    tmpdir.mkdir('runs').mkdir('a')
    for name in ('t.log', 'runs/a/t.log'):
        shutil.copy(fixture_path('train_25.log'), str(tmpdir.join(name)))
    shutil.copy(fixture_path('test_small.log'), str(tmpdir.join('u.log')))
    calls = []
    trendchart.show_logs = lambda *args: calls.append(args)
    assert cli.main(argv + ['--module-chart']) == 0
    assert calls == [called]
    assert type(calls[0][2]) is int
    assert capsys.readouterr() == (called[0] + '.jpg\n', '')


# --- failures ------------------------------------------------------------------

@pytest.mark.parametrize('args, line', [
    (['missing.log'], 'trendchart: missing.log: no such file (the training log)\n'),
    (['bad_train.log'], 'trendchart: bad_train.log: ValueError: '
                        '%s\n' % BAD),
    (['a_directory'], 'trendchart: a_directory: not a file (the training log)\n'),
    (['runs/a/train.log', 'bad_test.log'], 'trendchart: bad_test.log: ValueError: '
                                           '%s\n' % BAD),
    (['runs/a/train.log', 'a_directory'], 'trendchart: a_directory: not a file (the test log)\n'),
    (['runs/a/train.log', 'missing.log'], 'trendchart: missing.log: no such file (the test log)\n'),
], ids=['missing training log', 'malformed training log', 'training log is a directory',
        'unparseable test log', 'test log is a directory', 'missing test log'])
def test_a_bad_log_gives_one_line_naming_it_and_exit_1(run, args, line):
    refused_in_one_line(run, args + ['--module-chart'], line)


def test_an_image_that_cannot_be_written_names_the_training_log(run):
    run.join('runs', 'a', 'train.log.jpg').mkdir()
    before = listing(run)
    code, out, err = python_m_log(run, ['runs/a/train.log', '--no-show', '--module-chart'])
    assert (code, out) == (1, '')
    # the path as the library opened it: matplotlib 3.7 makes it absolute
    assert err.startswith("trendchart: runs/a/train.log: %s: [Errno 21] Is a directory: '"
                          % A_DIRECTORY)
    assert err.endswith("runs/a/train.log.jpg'\n") and err.count('\n') == 1
    assert listing(run) == before


# TkAgg and no display: matplotlib 2.2 (on 2.7) cannot open the window, and that is reported
# as one line; matplotlib 3 either draws without a window, and the image is saved, or
# (matplotlib 3.9) refuses the back end, and that is reported as one line too, with no image.
NO_WINDOW = (1, '', 'trendchart: runs/a/train.log: TclError: '
                    'no display name and no $DISPLAY environment variable\n', False)
DRAWN_HEADLESS = (0, 'runs/a/train.log.jpg\n', '', True)


# (--watch without a display: test_runchart_watch.py.)
@pytest.mark.parametrize('chart', [['--module-chart'], ['--smooth', '0.5']],
                         ids=['module chart', 'run chart'])
def test_without_no_show_the_back_end_is_left_to_the_environment(run, chart):
    code, out, err = python_m_log(run, ['runs/a/train.log'] + chart, MPLBACKEND='TkAgg')
    outcome = (code, out, err, run.join('runs', 'a', 'train.log.jpg').check())
    if PY2:
        assert outcome == NO_WINDOW
    elif code == 0:
        assert outcome == DRAWN_HEADLESS
    else:
        assert (code, out, outcome[3]) == (1, '', False)
        assert err.startswith('trendchart: runs/a/train.log: ImportError: ')
        assert err.count('\n') == 1 and err.endswith('\n')


def raising(message):
    def reader(log_file, scale):
        raise ValueError(message)
    return reader


class NoFigures(object):
    """pyplot as the module's chart finds it: no figure can be made."""

    def figure(self):
        raise RuntimeError('no figure')


# What the module's chart calls is replaced in its namespace, where it looks each one up.
@pytest.mark.parametrize('replaced, code, out, err', [
    ({}, 0, 't.log.jpg\n', ''),
    ({'get_train_data': raising('bad train')}, 1, '', 'trendchart: t.log: ValueError: bad train\n'),
    ({'get_test_data': raising('bad test')}, 1, '', 'trendchart: u.log: ValueError: bad test\n'),
    # The figure is made before the test log is read, which is then never reached.
    ({'plt': NoFigures(), 'get_test_data': raising('bad test')}, 1, '',
     'trendchart: t.log: RuntimeError: no figure\n'),
], ids=['drawn', 'training reader fails', 'test reader fails', 'figure fails first'])
@pytest.mark.usefixtures('no_figures')
def test_a_failure_of_the_module_names_the_log_it_concerns(trendchart, cli, capsys, tmpdir,
                                                           monkeypatch, replaced, code, out, err):
    monkeypatch.chdir(tmpdir)
    shutil.copy(fixture_path('train_25.log'), str(tmpdir.join('t.log')))
    shutil.copy(fixture_path('test_small.log'), str(tmpdir.join('u.log')))
    for name, value in replaced.items():
        setattr(trendchart, name, value)
    test_reader = trendchart.get_test_data
    assert cli.main(['t.log', 'u.log', '--no-show', '--module-chart']) == code
    assert capsys.readouterr() == (out, err)
    # The namespace is left as the command line found it.
    assert trendchart.get_test_data is test_reader
    assert tmpdir.join('t.log.jpg').check() == (code == 0)


def test_a_message_of_several_lines_is_printed_as_one(trendchart, cli, capsys, monkeypatch):
    monkeypatch.chdir(os.path.dirname(fixture_path('train_25.log')))

    def show_logs(*args):
        raise ValueError('Error tokenizing data.\n  C error: Expected 7 fields\n')

    trendchart.show_logs = show_logs
    assert cli.main(['train_25.log', '--module-chart']) == 1
    assert capsys.readouterr() == (
        '', 'trendchart: train_25.log: ValueError: Error tokenizing data. '
            'C error: Expected 7 fields\n')


@pytest.mark.parametrize('args, complaint', [
    (['train.log', '--scale', '0'], 'argument --scale'),
    (['train.log', '--scale', '-3'], 'argument --scale'),
    (['train.log', '--scale', 'x'], 'argument --scale'),
    (['train.log', '--scale', '2.5'], 'argument --scale'),
    (['train.log', '--scale'], 'argument --scale'),
    ([], 'too few arguments' if PY2 else 'the following arguments are required: LOG'),
    (['train.log', 'test.log', '--label', 'a', '--label', 'b'],
     'argument --label: given 2 times for 1 run'),
    (['train.log+test.log', 'train.log+', '--label', 'a', '--label', 'b', '--label', 'c'],
     'argument --label: given 3 times for 2 runs'),
    (['train.log', '--x', 'epoch'], 'argument --x'),
    (['train.log', '--year', '0'], 'argument --year'),
    (['train.log', '+test.log'], "a run needs its training log: '+test.log'"),
    (['train.log', '--kind', 'loss=speed'], 'argument --kind'),
    (['train.log', '--kind', '=loss'], 'argument --kind'),
    (['train.log', '--summary', '--watch'], 'argument --summary: not with --watch'),
    (['train.log', '--serve', '0', '--watch'], 'argument --watch: not with --serve'),
    (['train.log', '--serve', '0', '--summary'], 'argument --summary: not with --serve'),
    (['train.log', '--show-not'], 'unrecognized arguments: --show-not'),
    (['train.log', '--smooth', '1'], 'argument --smooth'),
    (['train.log', '--smooth', '-0.1'], 'argument --smooth'),
    (['train.log', '--smooth', 'nan'], 'argument --smooth'),
    (['train.log', '--output', 'c.gif'], 'argument --output'),
    (['train.log', '--output', 'c'], 'argument --output'),
    (['train.log', '--size', '0x3'], 'argument --size'),
    (['train.log', '--size', '10'], 'argument --size'),
    (['train.log', '--dpi', '0'], 'argument --dpi'),
    (['train.log', '--watch', '--interval', '0'], 'argument --interval'),
    (['train.log', '--interval', '1'], 'argument --interval: only with --watch'),
], ids=['scale 0', 'negative scale', 'scale not a number', 'fractional scale', 'scale missing',
        'no training log', 'more labels than runs', 'more labels than pairs', 'unknown x', 'year 0', 'no training log in a pair',
        'unknown kind', 'kind of no name', 'summary with watch', 'watch with serve',
        'summary with serve', 'unknown option', 'smooth 1', 'negative smooth',
        'smooth nan', 'unknown format', 'no extension', 'zero size', 'one size', 'dpi 0',
        'interval 0', 'interval without watch'])
def test_usage_errors_exit_2_and_write_nothing(run, args, complaint):
    before = listing(run)
    code, out, err = python_m_log(run, args + ['--no-show'] if args else args)
    assert (code, out) == (2, '')
    assert err.startswith('usage: python -m log ')
    assert complaint in err.splitlines()[-1]
    assert 'Traceback' not in err
    assert listing(run) == before


@pytest.mark.skipif(sys.version_info < (3,), reason='--serve is Python 3 only')
def test_the_charts_view_options_given_with_serve_are_one_warning_line(tmpdir):
    missing = str(tmpdir.join('gone.csv'))
    code, out, err = python_m_log(tmpdir, [missing, '--serve', '0', '--smooth', '0.5',
                                           '--output', 'c.png', '--kind', 'a=loss'])
    assert (code, out) == (1, '')
    assert err.splitlines() == [
        'trendchart: warning: --smooth, --output: not used by --serve (the page sets the '
        'view by its own switches)',
        'trendchart: %s: no such file (the training log)' % missing]


@pytest.mark.skipif(sys.version_info < (3,), reason='--serve is Python 3 only')
def test_an_x_axis_given_with_serve_fails_no_run_that_the_page_can_draw(tmpdir):
    # The page sets its x axis itself: a table, which prints no date, is served all the same.
    shutil.copy(os.path.join(EXAMPLES, 'train.log'), str(tmpdir.join('train.log')))
    served = Served(tmpdir, ['train.log'], '0', ['--x', 'wall'])
    assert served.stop() == (0, 'stopped\n', 'trendchart: warning: --x: not used by --serve '
                                            '(the page sets the view by its own switches)\n')


# --- the run chart ---------------------------------------------------------------

TRAIN_HOLDS = ('a training log: a caption line such as %s, then one record per line '
               '(iters,tm,lr,bbox_loss,cls_loss,rpn_cls_loss,rpn_loss_bbox)' % TRAIN_CAPTION)


@pytest.mark.parametrize('output, image_format, size', [
    ('c.png', 'PNG', (200, 150)), ('c.jpg', 'JPEG', (200, 150)),
    ('c.JPEG', 'JPEG', (200, 150)), ('c.svg', None, None), ('c.pdf', None, None),
])
def test_the_run_chart_is_written_in_the_format_of_its_extension(run, output, image_format,
                                                                  size):
    code, out, err = python_m_log(run, ['runs/a/train.log', 'runs/a/test.log', '--no-show',
                                        '--output', output, '--size', '4x3', '--dpi', '50'])
    assert (code, out, err) == (0, output + '\n', '')
    if image_format is None:
        start = {'c.svg': b'<?xml', 'c.pdf': b'%PDF'}[output]
        assert run.join(output).read('rb').startswith(start)
    else:
        from PIL import Image
        image = Image.open(str(run.join(output)))
        assert (image.format, image.size) == (image_format, size)


def test_the_run_chart_is_saved_beside_the_training_log_by_default(run):
    before = listing(run)
    code, out, err = python_m_log(run, ['runs/a/train.log', '--smooth', '0.6', '--no-show'])
    assert (code, out, err) == (0, 'runs/a/train.log.jpg\n', '')
    assert listing(run) == sorted(before + ['runs/a/train.log.jpg'])
    assert not is_uniform(open_jpeg(str(run.join('runs', 'a', 'train.log.jpg'))))


@pytest.mark.parametrize('output, reason', [
    ('no/such/dir/c.png', 'No such file or directory'), ('taken.png', 'Is a directory'),
], ids=['no directory', 'a directory in the way'])
def test_an_image_that_cannot_be_written_is_one_line_and_leaves_nothing(run, output, reason):
    if output == 'taken.png':
        run.mkdir(output)
    before = listing(run)
    code, out, err = python_m_log(run, ['runs/a/train.log', '--output', output, '--no-show'])
    assert (code, out) == (1, '')
    assert err == 'trendchart: %s: cannot write the image: %s\n' % (output, reason)
    assert listing(run) == before  # no temporary file left behind


def test_a_half_written_last_line_is_left_out(run):
    log = run.join('runs', 'a', 'train.log')
    log.write(log.read() + '6020,1,0.0001,0.5,0.4')  # the run is writing this record
    for options in ([], ['--logy']):
        code, out, err = python_m_log(run, ['runs/a/train.log', '--no-show'] + options)
        assert (code, err) == (0, '')


BAD_LOGS = {
    'wrong columns': 'NumIters,Seconds,LearningRate,loss_bbox,loss_cls,rpn_cls_loss,rpn_loss_bbox'
                     '\n0,0,0.1,1,1,1,1\n',
    'empty': '',
    'caption only': TRAIN_CAPTION + '\n',
    'fields missing': TRAIN_CAPTION + '\n0,0,0.1,1,1,1,1\n20,1,0.1,1,1\n',
}


SCHEMA_FAULTS = [
    ('wrong columns', 'line 1: expected the caption of a training log, %s; found '
                      'NumIters,Seconds,LearningRate,loss_bbox,loss_cls,rpn_cls_loss,'
                      'rpn_loss_bbox' % TRAIN_CAPTION),
    ('empty', 'empty; ' + TRAIN_HOLDS),
    ('caption only', 'no records after the caption line; ' + TRAIN_HOLDS),
    ('fields missing', 'line 3: 5 fields where a training log record has 7 '
                       '(iters,tm,lr,bbox_loss,cls_loss,rpn_cls_loss,rpn_loss_bbox)'),
]
CHARTS = [('module chart', ['--module-chart']), ('run chart', []),
          ('watch', ['--watch', '--interval', '0.1'])]


# --watch waits for a run that has not written a record yet (see test_runchart_watch.py).
# The run chart skips a record it cannot read, and says so (below); the module's chart
# reads its tables as the module does.
@pytest.mark.parametrize('content, line, chart', [
    pytest.param(content, line, chart, id='%s, %s' % (content, name))
    for content, line in SCHEMA_FAULTS for name, chart in CHARTS
    if not (name == 'watch' and content in ('empty', 'caption only'))
    and not (name != 'module chart' and content == 'fields missing')])
def test_a_log_that_breaks_its_schema_is_one_line_and_exit_1(tmpdir, content, line, chart):
    tmpdir.join('given.log').write(BAD_LOGS[content])
    code, out, err = python_m_log(tmpdir, ['given.log', '--no-show'] + chart)
    assert (code, out, err) == (1, '', 'trendchart: given.log: %s\n' % line)
    assert os.listdir(str(tmpdir)) == ['given.log']


# A record that cannot be read (a writer that died mid-line and started again glues two)
# is skipped by the run chart and --summary, counted and said, as the raw reader's lines.
@pytest.mark.parametrize('log, fault', [
    ('fields missing', 'line 3: 5 fields where a training log record has 7 '
                       '(iters,tm,lr,bbox_loss,cls_loss,rpn_cls_loss,rpn_loss_bbox)'),
    ('bad_train.log', "line 2: cls_loss is 'bad', not a number"),
], ids=['fields missing', 'not a number'])
def test_a_record_that_cannot_be_read_is_skipped_and_said(run, log, fault):
    if log in BAD_LOGS:
        run.join('given.log').write(BAD_LOGS[log])
        log = 'given.log'
    skipped = '1 line skipped (unreadable: %s, %s)' % (log, fault)
    code, out, err = python_m_log(run, [log, '--no-show', '--output', 'chart.png'])
    assert (code, out, err) == (0, 'chart.png\n', 'trendchart: warning: %s: %s\n'
                                % (log, skipped))
    code, out, err = python_m_log(run, [log, '--summary'])
    assert (code, err) == (0, '')
    assert out.splitlines()[-1].endswith('; ' + skipped)


@pytest.mark.parametrize('args, line', [
    (['runs/a/train.log', 'runs/a/train.log'], 'trendchart: runs/a/train.log: line 1: '
                                               'expected the caption of a test log'),
    (['runs/a/train.log', 'missing.log', '--smooth', '0'],
     'trendchart: missing.log: no such file (the test log)\n'),
    (['runs/a/train.log', '--name', 'loss_cls=cls_loss'],
     'trendchart: runs/a/train.log: a table, not a raw log: --name is for the outputs of a '
     'raw log\n'),
    (['runs/a/train.log', '--name', 'loss_cls=cls_loss', '--logy'],
     'trendchart: runs/a/train.log: a table, not a raw log: --name is for the outputs of a '
     'raw log\n'),
], ids=['training log as test log', 'missing test log',
        'names for a table', 'names for a table, run chart'])
def test_a_log_in_the_wrong_place_or_missing_is_one_line_and_exit_1(run, args, line):
    refused_in_one_line(run, args, line)


@pytest.mark.parametrize('chart', [['--module-chart'], ['--smooth', '0.5']],
                         ids=['module chart', 'run chart'])
def test_a_non_ascii_directory_under_an_ascii_locale_gives_no_traceback(tmpdir, chart):
    cwd = tmpdir.mkdir(u'r\xe9sum\xe9'.encode('utf-8') if sys.version_info[0] < 3
                       else u'r\xe9sum\xe9')
    shutil.copy(os.path.join(EXAMPLES, 'train.log'), str(cwd.join('train.log')))
    code, out, err = python_m_log(cwd, ['train.log', '--no-show'] + chart, LANG='C', LC_ALL='C')
    assert 'Traceback' not in err
    if sys.version_info[0] < 3:
        # matplotlib 2.2 cannot start there: said in one line.
        assert (code, out) == (1, '')
        assert err.startswith('trendchart: cannot load the report: UnicodeDecodeError: ')
        assert err.endswith('(a path that is not ASCII under this locale: set LANG to a '
                            'UTF-8 locale)\n') and err.count('\n') == 1
    else:
        assert (code, out, err) == (0, 'train.log.jpg\n', '')


def test_help_says_what_each_log_holds_and_what_the_exit_codes_mean(run):
    code, out, err = python_m_log(run, ['--help'])
    assert (code, err) == (0, '')
    for text in ('iters,tm,lr,bbox_loss,cls_loss,rpn_cls_loss,rpn_loss_bbox',
                 'iters,tm,lr,accuracy,loss', TRAIN_CAPTION, TEST_CAPTION, 'RAW_LOG',
                 '--smooth W', '--watch', '--interval S', 'exit status:',
                 '0    the chart was saved', '1    a log (of any run) or the image failed',
                 '2    the command line itself is wrong', 'TRAIN_LOG+TEST_LOG', '--label TEXT',
                 '--kind NAME=KIND', '--x {iteration,hours,wall}', '--summary', '--json',
                 '--module-chart', '--tables DIR', '--year Y'):
        assert text in out, text


def test_the_console_script_names_itself(run):
    env = dict(os.environ, PYTHONPATH=BUILD)
    done = subprocess.run([sys.executable, '-c', 'import sys; from log.__main__ import '
                           'console_main; sys.exit(console_main())', '--scale', '0'],
                          env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    assert done.returncode == 2
    assert done.stderr.startswith(b'usage: trendchart ')
