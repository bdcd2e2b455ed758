# The loss report: the figure it leaves with pyplot, the image beside the
# training log, the order draw/show/save, the exact unpacking of the readers'
# results, and where its failures are reported.
import errno
import os
import shutil

import matplotlib.pyplot as plt
import numpy as np
import pytest
from pandas.errors import ParserError

from chart_image import (BBOX_BLUE, CLS_ORANGE, TEST_GREEN, is_uniform, open_jpeg,
                         pixels_near)
from conftest import EXAMPLES, fixture_path, raised_by
from shared import FUNCTIONS
from stand_ins import PyplotSpy, reader_stand_in
from versions import PY2

# pandas 0.24 finds no table in a directory; later releases let the open() fail.
DIRECTORY_ERROR = ParserError if PY2 else IsADirectoryError  # noqa: F821 (Python 3 only)

REPORT = FUNCTIONS['show_logs'].entry
TRAIN_READER = FUNCTIONS['get_train_data'].entry
TEST_READER = FUNCTIONS['get_test_data'].entry
pytestmark = pytest.mark.usefixtures('no_figures')


@pytest.fixture
def run(tmpdir):
    """A run directory in tmpdir with the small training and test fixtures."""
    run_dir = tmpdir.mkdir('runs').mkdir('a')
    shutil.copy(fixture_path('train_25.log'), str(run_dir.join('train.log')))
    shutil.copy(fixture_path('test_small.log'), str(run_dir.join('test.log')))
    return run_dir


@pytest.fixture
def example_run(tmpdir):
    """The bundled example run, long enough for curves that show in the image."""
    run_dir = tmpdir.mkdir('example')
    for name in ('train.log', 'test.log'):
        shutil.copy(os.path.join(EXAMPLES, name), str(run_dir.join(name)))
    return run_dir


def files_under(directory):
    return sorted(os.path.relpath(os.path.join(root, name), str(directory))
                  for root, dirs, names in os.walk(str(directory)) for name in names + dirs)


def with_parents(*paths):
    """The paths, as files_under lists them, with every directory above them."""
    listed = set(paths)
    for path in paths:
        while os.path.dirname(path):
            path = os.path.dirname(path)
            listed.add(path)
    return sorted(listed)


def only_figure():
    assert len(plt.get_fignums()) == 1, 'expected exactly one figure in pyplot'
    return plt.gcf()


def arrays(count, start=0):
    """Distinct arrays, so that a curve drawn from the wrong value shows."""
    return [np.arange(3.0) + 10 * (start + i) for i in range(count)]


# --- the figure -------------------------------------------------------------


def geometry(panel):
    """(rows, columns, number) of a subplot, as add_subplot was given them."""
    if hasattr(panel, 'get_geometry'):  # matplotlib 2.2
        return panel.get_geometry()
    rows, columns, first, _ = panel.get_subplotspec().get_geometry()
    return rows, columns, first + 1

@pytest.mark.parametrize('scale_args, scale, train_iters, test_iters', [
    ((), 10, [100, 1100, 2100], [1000]),
    ((5,), 5, [100, 600, 1100, 1600, 2100], [1000]),
    ((1,), 1, list(range(100, 2500, 100)), [1000, 2000, 3000, 4000, 5000]),
], ids=['default scale', 'scale 5', 'scale 1'])
def test_two_panels_with_a_test_log(trendchart, run, scale_args, scale, train_iters, test_iters):
    train_log, test_log = str(run.join('train.log')), str(run.join('test.log'))
    assert trendchart.show_logs(train_log, test_log, *scale_args) is None

    loss, acc = only_figure().axes
    assert (geometry(loss), geometry(acc)) == ((2, 1, 1), (2, 1, 2))
    assert loss.get_title() == '%s iters vs. loss' % scale
    assert acc.get_title() == '%s iters vs. accuracy' % scale
    assert [line.get_label() for line in loss.get_lines()] == [
        'train_bbox_loss', 'train_cls_loss', 'test loss']
    legend = loss.get_legend()
    assert legend is not None and legend._loc == 0  # 0 is "best"
    assert [text.get_text() for text in legend.get_texts()] == [
        'train_bbox_loss', 'train_cls_loss', 'test loss']
    assert acc.get_legend() is None
    [accuracy_line] = acc.get_lines()
    assert accuracy_line.get_label().startswith('_')  # drawn without a label

    iters, bbox, cls, _, _ = trendchart.get_train_data(train_log, scale)
    t_iters, accuracy, t_loss = trendchart.get_test_data(test_log, scale)
    # Both logs sampled alike, with the same scale.
    assert list(iters) == train_iters and list(t_iters) == test_iters
    drawn = [(line.get_xdata(), line.get_ydata()) for line in loss.get_lines() + acc.get_lines()]
    for (x, y), (want_x, want_y) in zip(drawn, [(iters, bbox), (iters, cls), (t_iters, t_loss),
                                                (t_iters, accuracy)]):
        np.testing.assert_array_equal(x, want_x)
        np.testing.assert_array_equal(y, want_y)


@pytest.mark.parametrize('test_log', ['', 'no-such-test.log'], ids=['empty string', 'no such file'])
def test_one_panel_without_a_test_log(trendchart, run, tmpdir, monkeypatch, test_log):
    monkeypatch.chdir(tmpdir)
    run.join('test.log').remove()
    test_calls = []
    trendchart.get_test_data = reader_stand_in(lambda: pytest.fail('test log read'), test_calls)
    train_log = 'runs/a/train.log'
    assert trendchart.show_logs(train_log, test_log) is None

    [panel] = only_figure().axes
    assert geometry(panel) == (1, 1, 1)
    assert panel.get_title() == '10 iters vs. loss'
    assert [line.get_label() for line in panel.get_lines()] == ['train_bbox_loss', 'train_cls_loss']
    assert panel.get_legend() is not None and panel.get_legend()._loc == 0
    iters, bbox, cls, _, _ = trendchart.get_train_data(train_log, 10)
    for line, y in zip(panel.get_lines(), [bbox, cls]):
        np.testing.assert_array_equal(line.get_xdata(), iters)
        np.testing.assert_array_equal(line.get_ydata(), y)
    assert test_calls == []


def test_a_test_log_that_os_path_exists_refuses_fails_at_27(trendchart, run):
    error, entries = raised_by(trendchart.show_logs, str(run.join('train.log')), None)
    assert isinstance(error, TypeError)
    assert entries == [(27, REPORT)]
    assert files_under(run) == ['test.log', 'train.log']


def test_an_open_file_is_read_but_names_no_image(trendchart, run):
    # The reader takes a file object (line 22 passes); splitting it into a
    # directory and a name cannot.
    with open(str(run.join('train.log'))) as log_file:
        error, entries = raised_by(trendchart.show_logs, log_file, '')
    # 2.7's os.path.split asks the file for rfind; Python 3's refuses what is no path
    assert isinstance(error, AttributeError if PY2 else TypeError)
    assert entries == [(23, REPORT)]
    assert plt.get_fignums() == []
    assert files_under(run) == ['test.log', 'train.log']


class Step(object):
    """A scale whose text only format() gives: the title must come from format."""

    def __format__(self, pattern):
        return 'every-%sth' % pattern if pattern else 'N'

    def __str__(self):
        return 'str-not-format'


@pytest.mark.parametrize('scale, shown_as', [(5, '5'), (2.5, '2.5'), (Step(), 'N')],
                         ids=['int', 'float', 'format only'])
def test_titles_show_scale_as_format_renders_it(trendchart, run, scale, shown_as):
    calls = []
    trendchart.get_train_data = reader_stand_in(arrays(5), calls)
    trendchart.get_test_data = reader_stand_in(arrays(3, 5), calls)
    trendchart.show_logs(str(run.join('train.log')), str(run.join('test.log')), scale)

    loss, acc = only_figure().axes
    assert loss.get_title() == shown_as + ' iters vs. loss'
    assert acc.get_title() == shown_as + ' iters vs. accuracy'
    # The very same scale object reaches both readers.
    assert len(calls) == 2 and all(s is scale for _, s in calls)


def test_values_go_to_their_curves_and_rpn_losses_nowhere(trendchart, run):
    train = arrays(5)
    iters, bbox, cls, rpn_cls, rpn_bbox = train
    t_iters, accuracy, t_loss = test = arrays(3, 5)
    trendchart.get_train_data = reader_stand_in(tuple(train))
    trendchart.get_test_data = reader_stand_in(tuple(test))
    trendchart.show_logs(str(run.join('train.log')), str(run.join('test.log')))

    loss, acc = only_figure().axes
    drawn = [(list(l.get_xdata()), list(l.get_ydata())) for l in loss.get_lines() + acc.get_lines()]
    assert drawn == [(list(iters), list(bbox)), (list(iters), list(cls)),
                     (list(t_iters), list(t_loss)), (list(t_iters), list(accuracy))]
    ys = [y for _, y in drawn]
    assert list(rpn_cls) not in ys and list(rpn_bbox) not in ys


# --- the image ---------------------------------------------------------------

@pytest.mark.parametrize('train_log, image', [
    ('runs/a/train.log', 'runs/a/train.log.jpg'),
    ('train.log', 'train.log.jpg'),
    ('train.csv', 'train.csv.jpg'),
    ('runs/a/log.v2.txt', 'runs/a/log.v2.txt.jpg'),
], ids=['directory part', 'no directory part', 'name with an extension', 'dotted name'])
def test_image_is_the_training_log_name_plus_jpg_in_its_directory(trendchart, tmpdir, monkeypatch,
                                                                  train_log, image):
    monkeypatch.chdir(tmpdir)
    tmpdir.ensure(os.path.dirname(train_log) or '.', dir=True)
    shutil.copy(fixture_path('train_25.log'), train_log)
    assert trendchart.show_logs(train_log, '') is None
    assert files_under(tmpdir) == with_parents(train_log, image)
    open_jpeg(image)


def test_absolute_path_puts_the_image_beside_the_log(trendchart, run):
    trendchart.show_logs(str(run.join('train.log')), str(run.join('test.log')))
    assert files_under(run) == ['test.log', 'train.log', 'train.log.jpg']
    open_jpeg(str(run.join('train.log.jpg')))


def test_shows_the_drawn_figure_before_saving_it(trendchart, run):
    image = run.join('train.log.jpg')
    seen = []

    def show():
        panels = plt.gcf().axes
        seen.append((image.check(), len(panels), [len(p.get_lines()) for p in panels]))

    spy = PyplotSpy(plt, show)
    trendchart.plt = spy
    trendchart.show_logs(str(run.join('train.log')), str(run.join('test.log')))
    assert seen == [(False, 2, [3, 1])]
    assert image.check(file=True)
    # pyplot is asked for the figure and for show, never for its own savefig.
    assert spy.fetched == ['figure', 'show']


@pytest.mark.parametrize('with_test_log', [True, False], ids=['two panels', 'one panel'])
def test_saves_the_shown_figure_although_closing_the_window_dropped_it(
        trendchart, example_run, monkeypatch, with_test_log):
    # Closing a window takes its figure out of pyplot, as close('all') does.
    monkeypatch.setattr(plt, 'show', lambda: plt.close('all'))
    run = example_run
    test_log = str(run.join('test.log')) if with_test_log else ''
    trendchart.show_logs(str(run.join('train.log')), test_log)

    assert plt.get_fignums() == []
    image = open_jpeg(str(run.join('train.log.jpg')))
    assert not is_uniform(image)
    assert pixels_near(image, BBOX_BLUE) > 100
    assert pixels_near(image, CLS_ORANGE) > 100
    if with_test_log:
        assert pixels_near(image, TEST_GREEN) > 100
    else:
        assert pixels_near(image, TEST_GREEN) < 10


def test_nothing_is_written_when_show_fails(trendchart, run):
    def show():
        raise RuntimeError('no window')

    trendchart.plt = PyplotSpy(plt, show)
    error, entries = raised_by(trendchart.show_logs, str(run.join('train.log')),
                               str(run.join('test.log')))
    assert (type(error), str(error)) == (RuntimeError, 'no window')
    assert entries == [(53, REPORT)]
    assert files_under(run) == ['test.log', 'train.log']
    # The figure stays with pyplot, drawn.
    assert len(only_figure().axes) == 2


@pytest.mark.parametrize('block, code', [
    (lambda path: os.mkdir(path), errno.EISDIR),
    (lambda path: os.symlink('/dev/full', path), errno.ENOSPC),
], ids=['a directory holds the name', 'the disk is full'])
def test_an_image_that_cannot_be_written_fails_at_54_after_show(trendchart, run, block, code):
    image = str(run.join('train.log.jpg'))
    block(image)
    shown = []
    trendchart.plt = PyplotSpy(plt, lambda: shown.append(True))
    error, entries = raised_by(trendchart.show_logs, str(run.join('train.log')),
                               str(run.join('test.log')))
    assert isinstance(error, EnvironmentError) and error.errno == code
    assert entries == [(54, REPORT)]
    assert shown == [True]
    assert files_under(run) == ['test.log', 'train.log', 'train.log.jpg']


# --- exact unpacking of the training result ----------------------------------

class Counting(object):
    """An iterator over values that counts the steps taken and may end oddly."""

    def __init__(self, values, end=StopIteration):
        self.values, self.end, self.taken = list(values), end, 0

    def __iter__(self):
        return self

    def next(self):
        self.taken += 1
        if self.values:
            return self.values.pop(0)
        raise self.end()
    __next__ = next


class Done(StopIteration):
    pass


class Odd(LookupError):
    pass


class TupleOfOtherItems(tuple):
    """A tuple subtype is iterated, not measured: it yields what __iter__ gives."""

    def __iter__(self):
        return iter(arrays(5, 20))


@pytest.mark.parametrize('result, drawn_from', [
    (lambda five: list(five), None),
    (lambda five: Counting(five), None),
    (lambda five: Counting(five, Done), None),
    (lambda five: TupleOfOtherItems(five + five[:1]), arrays(5, 20)),
], ids=['list of five', 'iterator of five', 'iterator of five ending in a subclass',
        'tuple subtype'])
def test_five_values_of_any_iterable_are_unpacked_in_order(trendchart, run, result, drawn_from):
    five = arrays(5)
    trendchart.get_train_data = reader_stand_in(result(five))
    assert trendchart.show_logs(str(run.join('train.log')), '') is None
    iters, bbox, cls = (drawn_from or five)[:3]
    [panel] = only_figure().axes
    assert [(list(l.get_xdata()), list(l.get_ydata())) for l in panel.get_lines()] == [
        (list(iters), list(bbox)), (list(iters), list(cls))]


@pytest.mark.parametrize('result, kind, message', [
    (lambda: tuple(arrays(4)), ValueError, 'need more than 4 values to unpack'),
    (lambda: list(arrays(4)), ValueError, 'need more than 4 values to unpack'),
    (lambda: (arrays(1)[0],), ValueError, 'need more than 1 value to unpack'),
    (lambda: [], ValueError, 'need more than 0 values to unpack'),
    (lambda: tuple(arrays(6)), ValueError, 'too many values to unpack (expected 5)'),
    (lambda: list(arrays(6)), ValueError, 'too many values to unpack (expected 5)'),
    (lambda: Counting(arrays(4)), ValueError, 'need more than 4 values to unpack'),
    (lambda: Counting(arrays(1), Done), ValueError, 'need more than 1 value to unpack'),
    (lambda: Counting(arrays(6)), ValueError, 'too many values to unpack (expected 5)'),
    (lambda: Counting(arrays(2), Odd), Odd, ''),
    (lambda: Counting(arrays(5), Odd), Odd, ''),
    (lambda: None, TypeError, "'NoneType' object is not iterable"),
    (lambda: 5, TypeError, "'int' object is not iterable"),
], ids=['tuple of four', 'list of four', 'one', 'none at all', 'tuple of six', 'list of six',
        'iterator of four', 'iterator of one ending in a subclass', 'iterator of six',
        'iterator failing at the third', 'iterator failing after the fifth', 'None', 'an int'])
def test_a_training_result_of_the_wrong_length_fails_at_22(trendchart, run, result, kind, message):
    trendchart.get_train_data = reader_stand_in(result)
    error, entries = raised_by(trendchart.show_logs, str(run.join('train.log')),
                               str(run.join('test.log')))
    assert (type(error), str(error)) == (kind, message)
    assert entries == [(22, REPORT)]
    assert plt.get_fignums() == []  # failed before the figure was made
    assert files_under(run) == ['test.log', 'train.log']


def test_an_iterator_of_seven_fails_once_the_sixth_is_taken(trendchart, run):
    seven = Counting(arrays(7))
    trendchart.get_train_data = reader_stand_in(seven)
    error, entries = raised_by(trendchart.show_logs, str(run.join('train.log')), '')
    assert (str(error), entries) == ('too many values to unpack (expected 5)', [(22, REPORT)])
    assert seven.taken == 6


# --- failures inside the readers ---------------------------------------------

@pytest.mark.parametrize('train, test, kind, entries', [
    ('missing', None, IOError, [(22, REPORT), (6, TRAIN_READER)]),
    ('directory', None, DIRECTORY_ERROR, [(22, REPORT), (6, TRAIN_READER)]),
    ('train_bad_cls_loss.log', None, ValueError, [(22, REPORT), (9, TRAIN_READER)]),
    ('train_25.log', 'test_bad_loss.log', ValueError, [(28, REPORT), (18, TEST_READER)]),
    ('train_25.log', 'directory', DIRECTORY_ERROR, [(28, REPORT), (15, TEST_READER)]),
], ids=['missing training log', 'training log is a directory', 'malformed training log',
        'unparseable test log', 'test log is a directory'])
def test_a_reader_failure_carries_both_entries_and_writes_nothing(trendchart, tmpdir,
                                                                  train, test, kind, entries):
    def place(fixture, name):
        path = tmpdir.join(name)
        if fixture == 'directory':
            path.mkdir()
        elif fixture != 'missing':
            shutil.copy(fixture_path(fixture), str(path))
        return str(path)

    train_log = place(train, 'train.log')
    test_log = place(test, 'test.log') if test else ''
    before = files_under(tmpdir)
    spy = PyplotSpy(plt)
    trendchart.plt = spy
    error, got = raised_by(trendchart.show_logs, train_log, test_log)
    assert isinstance(error, kind)
    assert got == entries
    assert spy.fetched == (['figure'] if test else [])  # never shown
    assert files_under(tmpdir) == before
    if test:
        # The test log fails after the figure was made; it stays, undrawn.
        assert only_figure().axes == []
    else:
        assert plt.get_fignums() == []

