# What the module does the same, or differently on purpose, on 2.7 and on 3.8 to 3.13: the
# traceback entries as the standard library reads them, the function objects' attributes, the
# calling convention, keyword keys that are not str, and the version check's two-digit minors.
import functools
import os
import subprocess
import sys
import traceback

import pytest

from conftest import SOURCE_FILE, VERSION_WARNING, version_check_build
from shared import Holder, Planted
from versions import KEYS_REFUSED_BY_THE_INTERPRETER, PY2

import log.trendchart as trendchart_module

needs_3 = pytest.mark.skipif(PY2, reason='Python 3 only: vectorcall')
HAVE_VECTORCALL = 1 << 11  # the type flag (Py_TPFLAGS_HAVE_VECTORCALL)


def plant(*args, **kwargs):
    raise Planted()


def summaries(call, *args, **kwargs):
    """The exception and traceback.extract_tb's (file, line, name) for each entry of a call that
    must fail, after the two frames of the test's own (this function and `call`)."""
    try:
        call(*args, **kwargs)
    except Exception:
        _, error, tb = sys.exc_info()
    else:
        pytest.fail('%r returned instead of raising' % (call,))
    return error, [tuple(entry)[:3] for entry in traceback.extract_tb(tb)[2:]]


def ours(entries):
    return [entry for entry in entries if entry[0] == SOURCE_FILE]


@pytest.mark.parametrize('call, expected', [
    (lambda t: t.get_train_data('a'), [(5, 'log.trendchart.get_train_data')]),
    (lambda t: t.get_test_data(scale=1), [(14, 'log.trendchart.get_test_data')]),
    (lambda t: t.show_logs('a', 'b', 1, 2), [(21, 'log.trendchart.show_logs')]),
    (lambda t: t.get_train_data('a', 1), [(6, 'log.trendchart.get_train_data')]),
    (lambda t: t.show_logs('a', 'b'),
     [(22, 'log.trendchart.show_logs'), (6, 'log.trendchart.get_train_data')]),
], ids=['binding of get_train_data', 'binding of get_test_data', 'binding of show_logs',
        'reader', 'report crossing a reader'])
def test_extract_tb_reads_file_line_and_name_of_every_entry(trendchart, call, expected):
    trendchart.pd = Holder('pd', read_csv=plant)
    error, entries = summaries(call, trendchart)
    assert [(file, line, name) for file, line, name in ours(entries)] == \
        [(SOURCE_FILE, line, name) for line, name in expected]
    # Nothing of the module's lies between the caller and its entries, and the planted
    # exception's own frame follows them.
    assert entries[:len(expected)] == ours(entries)
    if isinstance(error, Planted):
        assert entries[-1][2] == 'plant'


def test_entries_format_like_any_frame(trendchart):
    trendchart.pd = Holder('pd', read_csv=plant)
    try:
        trendchart.show_logs('a', 'b')
    except Planted:
        text = traceback.format_exc()
    assert '  File "%s", line 22, in log.trendchart.show_logs\n' % SOURCE_FILE in text
    assert '  File "%s", line 6, in log.trendchart.get_train_data\n' % SOURCE_FILE in text


def test_entry_frames_belong_to_the_module_namespace(trendchart):
    try:
        trendchart.get_test_data()
    except TypeError:
        tb = sys.exc_info()[2]
    while tb.tb_next:
        tb = tb.tb_next
    assert tb.tb_frame.f_globals is trendchart.__dict__
    assert tb.tb_frame.f_code.co_filename == SOURCE_FILE
    assert tb.tb_lineno == tb.tb_frame.f_lineno == 14


@pytest.mark.parametrize('function', ['get_train_data', 'get_test_data', 'show_logs'])
def test_the_func_aliases_exist_on_2_alone(function):
    f = getattr(trendchart_module, function)
    for alias, attribute in [('func_name', '__name__'), ('func_doc', '__doc__'),
                             ('func_defaults', '__defaults__'), ('func_code', '__code__'),
                             ('func_globals', '__globals__'), ('func_dict', '__dict__')]:
        if PY2:
            assert getattr(f, alias) is getattr(f, attribute), alias
        else:
            assert not hasattr(f, alias)


@needs_3
def test_the_function_type_takes_calls_by_vectorcall():
    assert type(trendchart_module.show_logs).__flags__ & HAVE_VECTORCALL


@needs_3
@pytest.mark.parametrize('call', [
    lambda f, *a, **k: f(*a, **k),
    lambda f, *a, **k: type(f).__call__(f, *a, **k),
    lambda f, *a, **k: functools.partial(f, *a)(**k),
    lambda f, *a, **k: f(*a, **dict(k)),
], ids=['direct', 'tp_call', 'partial', 'keyword dictionary'])
def test_every_way_of_calling_binds_alike(trendchart, call):
    seen = []
    trendchart.pd = Holder('pd', read_csv=lambda log_file, names: seen.append(log_file) or plant())
    error, entries = summaries(call, trendchart.get_train_data, 'a', scale=2)
    assert isinstance(error, Planted) and seen == ['a']
    error, entries = summaries(call, trendchart.get_train_data, 'a', 2, log_file='b')
    assert str(error) == "get_train_data() got multiple values for keyword argument 'log_file'"
    assert [line for _, line, _ in ours(entries)] == [5]


@pytest.mark.parametrize('key', [1, None] + ([] if PY2 else [b'scale']),
                         ids=lambda key: type(key).__name__)
def test_a_keyword_that_is_not_a_string(trendchart, key):
    error, entries = summaries(lambda: trendchart.get_train_data('a', 2, **{key: 3}))
    assert isinstance(error, TypeError)
    if KEYS_REFUSED_BY_THE_INTERPRETER:
        assert str(error) == 'keywords must be strings'
        assert ours(entries) == []
    else:
        assert str(error) == 'get_train_data() keywords must be strings'
        assert [line for _, line, _ in ours(entries)] == [5]


def test_version_warning_names_whole_minor_versions(tmpdir):
    # The version-check build claims minor 6 of the running major version.
    script = tmpdir.join('check.py')
    script.write('import warnings\n'
                 'warnings.simplefilter("error")\n'
                 'try:\n'
                 '    import log.trendchart\n'
                 'except RuntimeWarning as warning:\n'
                 '    print(str(warning))\n')
    env = dict(os.environ, PYTHONPATH=version_check_build())
    out = subprocess.check_output([sys.executable, str(script)], env=env).decode().strip()
    assert out == VERSION_WARNING
