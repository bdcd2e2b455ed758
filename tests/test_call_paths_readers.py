# The report through the module's own readers, reached through the namespace, a partial, an
# unbound method or a Python function: every call in order, and a reader's failure passed on
# with the report's entry and the reader's.
import functools
import types

import pytest

from call_kinds import define
from call_worlds import (
    MODULE_FUNCTIONS, REPORT, TEST_READER, TRAIN_READER, World, reader_world, report_world)
from conftest import SOURCE_FILE
from shared import Holder, Planted, fresh
from versions import py2_only


def python_calling(function):
    return define('''
        def fake(log_file, scale):
            return function(log_file, scale)
        ''', function=function)['fake']


REACHING_THE_READERS = [
    pytest.param(lambda function: function, id='namespace'),
    pytest.param(lambda function: functools.partial(function), id='functools.partial'),
    pytest.param(lambda function: types.MethodType(function, None, str),
                 id='unbound method over it', marks=py2_only('unbound methods')),
    pytest.param(python_calling, id='Python function calling it'),
]


def report_through_readers():
    """The report world, with the module's readers in place of the fakes of
    get_train_data and get_test_data, and the readers' fakes of pandas."""
    train_log, test_log, scale = fresh('runs/train.log'), fresh('runs/test.log'), int('1000')
    train = reader_world('train', train_log, scale)
    test = reader_world('test', test_log, scale)
    report = report_world(True, train_log, test_log, scale, train.result, test.result)
    calls = []
    for call in report.calls:
        calls += {'get_train_data': train.calls, 'get_test_data': test.calls}.get(call.site, [call])
    homes = dict(report.homes)
    del homes['get_train_data'], homes['get_test_data']
    pd = Holder('pd')
    homes.update({'read_csv': (pd, 'read_csv'), 'to_numeric': (pd, 'to_numeric')})
    bindings = dict(report.bindings, pd=pd)
    world = World('show_logs', REPORT, report.args, calls, None, homes, bindings, None)
    return world, train, test


@pytest.mark.parametrize('reach', REACHING_THE_READERS)
@pytest.mark.parametrize('failing, entries', [
    (None, None),
    (2, [(22, REPORT), (9, TRAIN_READER)]),     # the train log's cls_loss
    (6, [(28, REPORT), (17, TEST_READER)]),     # the test log's accuracy
])
def test_report_reads_through_the_module_readers(trendchart, reach, failing, entries):
    world, train, test = report_through_readers()
    for name in ('get_train_data', 'get_test_data'):
        world.bindings[name] = reach(MODULE_FUNCTIONS[name])
    if failing is not None:
        answers = [call.answer for call in world.calls if call.site == 'to_numeric']
        error = Planted('to_numeric')
        count = [0]

        def to_numeric(sample):
            world.log.append(('to_numeric', (sample,), {}))
            index = count[0]
            count[0] += 1
            if index == failing:
                raise error
            return answers[index]
        world.plant('to_numeric', to_numeric)
    result, raised, tb_entries = world.run(trendchart)
    if failing is None:
        assert raised is None and result is None
        world.assert_log(None)
        return
    assert raised is error
    assert [(line, name) for filename, line, name, _ in tb_entries
            if filename == SOURCE_FILE] == entries
    assert tb_entries[-1][2] == 'to_numeric'
    expected = world.expected_log(None)
    reads = [i for i, (site, _) in enumerate(expected) if site == 'to_numeric']
    assert [site for site, _, _ in world.log] == [site for site, _ in expected[:reads[failing] + 1]]
