# Traceback entries: each description is made once per key and reused, and
# cline_in_traceback of the settings module switches native lines in.
import os
import subprocess
import sys

import pytest

from conftest import ROOT, SETTINGS_MODULE, SOURCE_FILE
from shared import Holder, Planted


def innermost_entry(call, *args):
    """The frame code of the innermost entry of the module, and the exception."""
    try:
        call(*args)
    except Exception as error:
        tb = sys.exc_info()[2]
        codes = []
        while tb is not None:
            if tb.tb_frame.f_code.co_filename == SOURCE_FILE:
                codes.append(tb.tb_frame.f_code)
            tb = tb.tb_next
        assert codes, 'no entry of the module'
        return codes[-1], error
    pytest.fail('no exception')


@pytest.fixture
def settings(trendchart):
    module = sys.modules[SETTINGS_MODULE]
    saved = dict(module.__dict__)
    yield module
    module.__dict__.clear()
    module.__dict__.update(saved)


def native_source_line(annotated_name):
    # "log.trendchart.show_logs (src/trendchart/trendchart.cpp:317)" -> the text at 317
    inner = annotated_name[annotated_name.index(' (') + 2:-1]
    path, line = inner.rsplit(':', 1)
    with open(os.path.join(ROOT, path)) as source:
        return path, source.read().splitlines()[int(line) - 1]


def test_repeated_failures_at_one_line_share_one_description(trendchart, settings):
    first, _ = innermost_entry(trendchart.show_logs)
    second, _ = innermost_entry(trendchart.show_logs, 'a')
    assert first is second
    assert (first.co_name, first.co_firstlineno, first.co_filename) == (
        'log.trendchart.show_logs', 21, SOURCE_FILE)


def test_first_report_of_a_process_sets_the_switch_false_and_stays_plain():
    program = (
        "from __future__ import print_function\n"
        "import sys, log.trendchart as t\n"
        "settings = sys.modules[%r]\n"
        "assert not hasattr(settings, 'cline_in_traceback')\n"
        "try:\n"
        "    t.get_test_data()\n"
        "except TypeError:\n"
        "    code = sys.exc_info()[2].tb_next.tb_frame.f_code\n"
        "print(settings.cline_in_traceback is False, code.co_name)\n" % SETTINGS_MODULE)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    output = subprocess.check_output([sys.executable, '-c', program], env=env,
                                     universal_newlines=True)
    assert output.split() == ['True', 'log.trendchart.get_test_data']


@pytest.mark.parametrize('call, expected_source', [
    (lambda t: t.show_logs(), 'FAIL(f.first_line);'),
    (lambda t: t.get_train_data(1, 2, 3), 'FAIL(f.first_line);'),
    (lambda t: t.get_train_data(scale=1), 'FAIL(f.first_line);'),
    (lambda t: t.get_train_data(1, bad=2), 'FAIL(f.first_line);'),
    (lambda t: t.get_train_data(log_file=1), 'FAIL(f.first_line);'),
])
def test_switch_on_names_the_native_line_that_recorded_the_failure(
        trendchart, settings, call, expected_source):
    settings.cline_in_traceback = True
    code, _ = innermost_entry(call, trendchart)
    path, source = native_source_line(code.co_name)
    assert path == 'src/trendchart/trendchart.cpp'
    assert source.strip().endswith(expected_source)


def test_each_binding_failure_kind_has_a_native_line_of_its_own(trendchart, settings):
    settings.cline_in_traceback = True
    lines = set()
    for call in (lambda: trendchart.get_train_data(),
                 lambda: trendchart.get_train_data(log_file=1),
                 lambda: trendchart.get_train_data(1, 2, bad=3)):
        code, _ = innermost_entry(call)
        lines.add(code.co_name.rsplit(':', 1)[1])
    assert len(lines) == 3


def test_reader_failure_names_the_site_of_its_statement(trendchart, settings):
    settings.cline_in_traceback = True

    trendchart.pd = Holder('pd without read_csv')
    code, error = innermost_entry(trendchart.get_train_data, 'x', 1)
    assert isinstance(error, AttributeError)
    assert code.co_firstlineno == 6
    assert code.co_name.startswith('log.trendchart.get_train_data (src/trendchart/trendchart.cpp:')
    _, source = native_source_line(code.co_name)
    assert 'read_csv' in source and 'FAIL(log.read_line)' in source


def test_switching_off_brings_back_the_plain_description(trendchart, settings):
    settings.cline_in_traceback = False
    plain, _ = innermost_entry(trendchart.show_logs)
    settings.cline_in_traceback = True
    annotated, _ = innermost_entry(trendchart.show_logs)
    again, _ = innermost_entry(trendchart.show_logs)
    settings.cline_in_traceback = 0
    back, _ = innermost_entry(trendchart.show_logs)
    assert annotated is again and annotated is not plain
    assert back is plain
    assert annotated.co_firstlineno == plain.co_firstlineno == 21


def test_a_switch_whose_truth_test_raises_leaves_entries_plain(trendchart, settings):
    class Undecided(object):
        def __bool__(self):
            raise Planted('truth test')
        __nonzero__ = __bool__

    settings.cline_in_traceback = Undecided()
    code, error = innermost_entry(trendchart.get_train_data, 1)
    assert type(error) is TypeError
    assert str(error) == 'get_train_data() takes exactly 2 positional arguments (1 given)'
    assert code.co_name == 'log.trendchart.get_train_data'


def test_a_description_names_only_its_own_function(trendchart, settings):
    # The binding sites serve all three functions: one native line, one key.
    settings.cline_in_traceback = True
    reader, _ = innermost_entry(trendchart.get_train_data)
    report, _ = innermost_entry(trendchart.show_logs)
    assert reader.co_name.rsplit(' (', 1)[1] == report.co_name.rsplit(' (', 1)[1]
    assert reader.co_name.startswith('log.trendchart.get_train_data (')
    assert report.co_name.startswith('log.trendchart.show_logs (')
    again, _ = innermost_entry(trendchart.get_train_data)
    assert again.co_name == reader.co_name


class Flip(object):
    """A switch whose truth changes without any rebinding."""
    on = False

    def __bool__(self):
        return self.on
    __nonzero__ = __bool__


def _flip_on(settings):
    settings.cline_in_traceback.on = True


@pytest.mark.parametrize('start, change, annotated', [
    (False, lambda s: setattr(s, 'cline_in_traceback', True), True),
    (False, lambda s: s.__dict__.__setitem__('cline_in_traceback', True), True),
    (False, lambda s: s.__dict__.update(cline_in_traceback=1), True),
    (True, lambda s: s.__dict__.pop('cline_in_traceback'), False),
    (True, lambda s: s.__dict__.clear(), False),
    (True, lambda s: setattr(s, 'cline_in_traceback', ''), False),
    (Flip, _flip_on, True),
], ids=['setattr', 'dict store', 'update to 1', 'deleted', 'cleared', 'empty text', 'truth flips'])
def test_every_report_reads_the_switch_as_it_now_stands(trendchart, settings, start, change,
                                                        annotated):
    settings.cline_in_traceback = start() if start is Flip else start
    shown_at_start = bool(settings.cline_in_traceback)
    before, _ = innermost_entry(trendchart.get_test_data)
    again, _ = innermost_entry(trendchart.get_test_data)
    change(settings)
    after, _ = innermost_entry(trendchart.get_test_data)
    assert again is before
    assert (' (' in before.co_name) == shown_at_start
    assert (' (' in after.co_name) == annotated
    if not annotated and 'cline_in_traceback' not in settings.__dict__:
        pytest.fail('a report that found no switch left none')
