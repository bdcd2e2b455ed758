# What `import log.trendchart` leaves behind: the namespace, the function
# objects and the global-name lookup. The import itself (failed library
# imports, the imports it makes, the version check) is test_module_import.py.
import os
import sys

import matplotlib.pyplot
import pandas
import pytest

from conftest import SETTINGS_MODULE, SOURCE_FILE, raised_by
from isolated import QUICK_IMPORT, run_script
from log import schemas
from shared import TEST_LOG, TRAIN_LOG, Planted, module_names
from stand_ins import FakePandas, Script, reader_stand_in
from versions import PY2, builtins, intern, py2_only

CREATED_BY_INTERPRETER = {'__name__', '__doc__', '__package__', '__file__'} | (
    set() if PY2 else {'__loader__', '__spec__'})


def test_the_traceback_file_name_is_one_backslash_between_the_names():
    # The name every entry of the module shows; the tests take it from log.schemas.
    assert SOURCE_FILE == 'log\\trendchart' and len(SOURCE_FILE) == 14


@pytest.mark.parametrize('table, log', [('train', TRAIN_LOG), ('test', TEST_LOG)])
def test_the_logs_schemas_are_the_columns_the_tests_expect(table, log):
    assert [name for name, _ in schemas.TABLES] == ['train', 'test']
    columns = dict(schemas.TABLES)[table]
    assert columns == log.columns
    assert {'train': schemas.TRAIN_COLUMNS, 'test': schemas.TEST_COLUMNS}[table] == columns
    assert schemas.used_columns(columns) == log.used


def test_namespace_holds_exactly_the_module_bindings(trendchart):
    assert set(trendchart.__dict__) == CREATED_BY_INTERPRETER | {
        '__builtins__', 'pd', 'plt', 'os', 'get_train_data', 'get_test_data', 'show_logs',
        '__test__'}
    assert trendchart.__doc__ is None


@pytest.mark.parametrize('key, expected', [
    ('__builtins__', builtins),
    ('pd', pandas),
    ('plt', matplotlib.pyplot),
    ('os', os),
])
def test_namespace_binds_the_libraries_themselves(trendchart, key, expected):
    assert trendchart.__dict__[key] is expected


def test_test_table_is_an_empty_dict(trendchart):
    assert type(trendchart.__test__) is dict and trendchart.__test__ == {}


FUNCTIONS = [
    ('get_train_data', ('log_file', 'scale', 'result', 'iters', 'bbox_loss', 'cls_loss',
                        'rpn_cls_loss', 'rpn_loss_bbox'), 2, 5, None),
    ('get_test_data', ('log_file', 'scale', 'result', 'iters', 'accuracy', 'loss'), 2, 14, None),
    ('show_logs', ('train_log', 'test_log', 'scale', 'train_iters', 'train_bbox_loss',
                   'train_cls_loss', 'train_rpn_cls_loss', 'train_rpn_loss_bbox', 'log_dir',
                   'log_name', 'fig', 'test_iters', 'accuracy', 'test_loss', 'sp'), 3, 21, (10,)),
]


@pytest.mark.parametrize('name, local_names, argcount, first_line, defaults', FUNCTIONS)
def test_function_attributes(trendchart, name, local_names, argcount, first_line, defaults):
    function = trendchart.__dict__[name]
    for attribute in ('__name__', '__qualname__'):
        assert getattr(function, attribute) == name, attribute
    assert function.__module__ == 'log.trendchart'
    assert function.__doc__ is None
    assert function.__defaults__ == defaults
    assert function.__globals__ is trendchart.__dict__


# Each name is set as __name__ and as __qualname__ of a fresh function, then shown;
# a lone surrogate has no UTF-8 form, so the repr must format the name object itself.
RENAMED_REPR = QUICK_IMPORT + r'''
import json, re, sys
names = [u'renamed', u'\xfcber'] if sys.version_info[0] > 2 else ['renamed', '\xff']
if sys.version_info[0] > 2:
    names.append(u'\udc80')
shown = []
for attribute in ('__name__', '__qualname__'):
    for name in names:
        function = module.get_test_data
        setattr(function, attribute, name)
        text = repr(function)
        prefix, address = text[:-1].rsplit(' at ', 1)
        shown.append([attribute, prefix == '<function ' + name, text.endswith('>'),
                      int(address, 16) == id(function)])
with open(sys.argv[1], 'w') as out:
    json.dump(shown, out)
'''


def test_repr_shows_any_name_the_function_was_given(tmpdir):
    shown = run_script(tmpdir, RENAMED_REPR)
    assert len(shown) == 2 * (2 if PY2 else 3)
    assert [row[1:] for row in shown] == [[True, True, True]] * len(shown)


@pytest.mark.parametrize('name, local_names, argcount, first_line, defaults', FUNCTIONS)
def test_function_code_description(trendchart, name, local_names, argcount, first_line,
                                   defaults):
    function = trendchart.__dict__[name]
    code = function.__code__
    assert code.co_argcount == argcount
    assert code.co_nlocals == len(local_names)
    assert code.co_varnames == local_names
    assert all(intern(local) is local for local in code.co_varnames)
    assert code.co_filename == SOURCE_FILE
    assert code.co_firstlineno == first_line
    assert code.co_name == name and intern(name) is code.co_name
    assert (code.co_freevars, code.co_cellvars) == ((),) * 2


@py2_only('a code object made on Python 3 carries the bytecode, flags and constants '
          'that its constructor gives it')
@pytest.mark.parametrize('name, local_names, argcount, first_line, defaults', FUNCTIONS)
def test_function_code_is_empty(trendchart, name, local_names, argcount, first_line, defaults):
    code = trendchart.__dict__[name].__code__
    assert code.co_flags == 3
    assert code.co_stacksize == 0
    assert (code.co_code, code.co_lnotab) == ('', '')
    assert (code.co_consts, code.co_names) == ((),) * 2


def test_the_names_the_module_hands_over_are_interned(trendchart, switch):
    names = module_names(trendchart, sys.modules[SETTINGS_MODULE])
    # each way of handing a name over is among them: namespace keys, code
    # descriptions, attribute names, keywords, items, the columns read and
    # the traceback switch
    assert set(['pd', 'log.trendchart', 'train_iters', 'read_csv', 'savefig', 'names', 'label',
                'loc', 'cline_in_traceback']) <= set(names)
    assert set(schemas.TRAIN_COLUMNS + schemas.TEST_COLUMNS) <= set(names)
    assert [name for name in names if intern(name) is not name] == []


def stop():
    raise Planted()


def test_rebound_defaults_do_not_change_what_a_call_receives(trendchart):
    show_logs = trendchart.show_logs
    original = show_logs.__defaults__
    received = []
    trendchart.__dict__['get_train_data'] = reader_stand_in(stop, received)
    show_logs.__defaults__ = (20,)
    try:
        with pytest.raises(Planted):
            show_logs('a', 'b')
    finally:
        show_logs.__defaults__ = original
    assert received == [('a', 10)]
    assert received[0][1] is original[0]


@pytest.fixture
def in_builtins():
    """Binds names among the builtins for one test."""
    added = []

    def put(name, value):
        added.append(name)
        setattr(builtins, name, value)

    yield put
    for name in set(added):
        delattr(builtins, name)


def stopped_at_read():
    """A pandas stand-in whose read_csv raises its script's own exception when
    called; the script's counts tell whether the reader reached it."""
    script = Script(fail=('read', 0))
    return script, FakePandas(script, None)


def test_namespace_binding_wins_over_builtins(trendchart, in_builtins):
    in_namespace, pandas_in_namespace = stopped_at_read()
    in_the_builtins, pandas_in_the_builtins = stopped_at_read()
    trendchart.__dict__['pd'] = pandas_in_namespace
    in_builtins('pd', pandas_in_the_builtins)
    with pytest.raises(Planted) as raised:
        trendchart.get_train_data('train.log', 1)
    assert raised.value is in_namespace.error
    assert in_namespace.counts == {'read_csv': 1, 'read': 1}
    assert in_the_builtins.counts == {}


def test_name_only_in_builtins_is_looked_up_afresh(trendchart, in_builtins):
    first, first_pandas = stopped_at_read()
    second, second_pandas = stopped_at_read()
    del trendchart.__dict__['pd']
    in_builtins('pd', first_pandas)
    with pytest.raises(Planted) as raised:
        trendchart.get_train_data('train.log', 1)
    assert raised.value is first.error
    in_builtins('pd', second_pandas)
    with pytest.raises(Planted) as raised:
        trendchart.get_test_data('test.log', 1)
    assert raised.value is second.error
    assert first.counts == second.counts == {'read_csv': 1, 'read': 1}


def test_report_reaches_a_reader_bound_only_in_builtins(trendchart, in_builtins):
    seen = []
    del trendchart.__dict__['get_train_data']
    in_builtins('get_train_data', reader_stand_in(stop, seen))
    with pytest.raises(Planted):
        trendchart.show_logs('train.log', 'test.log', 4)
    assert seen == [('train.log', 4)]


@pytest.mark.parametrize('function, missing, entries', [
    ('get_train_data', 'pd', [(6, 'log.trendchart.get_train_data')]),
    ('get_test_data', 'pd', [(15, 'log.trendchart.get_test_data')]),
    ('show_logs', 'get_train_data', [(22, 'log.trendchart.show_logs')]),
])
def test_name_bound_nowhere_is_a_name_error(trendchart, function, missing, entries):
    call = trendchart.__dict__[function]
    assert not hasattr(builtins, missing)
    del trendchart.__dict__[missing]
    error, found = raised_by(call, 'train.log', 'test.log') if function == 'show_logs' \
        else raised_by(call, 'train.log', 1)
    assert type(error) is NameError
    assert str(error) == "name '%s' is not defined" % missing
    assert found == entries
