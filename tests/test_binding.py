# Argument binding of the three module functions: what reaches a body, and
# the TypeError, message and traceback entry of every call that cannot bind.
import sys
import traceback

import pytest

from conftest import SOURCE_FILE, module_entries
from isolated import run_script
from shared import FUNCTIONS, Planted, Value
from stand_ins import FakeOs, FakeOsPath, FakePyplot, RecordingPandas, Script, reader_stand_in
from versions import KEYS_REFUSED_BY_THE_INTERPRETER, PY2, py2_only, text

import log.trendchart as trendchart_module

ENTRY = dict((name, (f.first_line, f.entry)) for name, f in FUNCTIONS.items())
# The shared 10 that a call without `scale` must receive.
DEFAULT_SCALE = trendchart_module.show_logs.__defaults__[0]


# Distinct objects, so that `is` tells which argument went where.
A, B, S = Value('a'), Value('b'), Value('s')


class Str(str):
    pass


class Unicode(text):
    pass


class Unhashed(str):
    """Equal text, but a hash that the dictionary lookups never meet, so only
    the pass over the keywords can find it."""

    def __hash__(self):
        return 0


class Probe(object):
    """The bodies meet the shared stand-ins: a reader is stopped at the slice
    of its first column, the report at os.path.exists, and each stand-in
    records what it was handed; the report's reader is a recorder too."""

    def __init__(self, trendchart):
        self.pandas = RecordingPandas(fail=('slice', 0))
        self.script = Script(fail=('exists()', 0))
        self.script.events = []
        self.train_reads = []
        os_path = FakeOsPath(self.script, ('dir', 'name'), True)
        # The real functions are kept before the report's reader is replaced.
        self.functions = dict((name, getattr(trendchart, name)) for name in ENTRY)
        trendchart.__dict__.update(
            pd=self.pandas, os=FakeOs(self.script, os_path),
            plt=FakePyplot(self.script, Value('figure')),
            get_train_data=reader_stand_in(((),) * 5, self.train_reads))

    @property
    def stops(self):
        return self.pandas.error, self.script.error

    @property
    def seen(self):
        """What the stand-ins were handed, by the parameter it was bound to."""
        seen = {}
        for event in self.pandas.events:
            if event[0] == 'read':
                seen['log_file'] = event[1][0]
            elif event[0] == 'slice':
                seen['scale'] = event[2].step
        for train_log, scale in self.train_reads:
            seen['train_log'], seen['scale'] = train_log, scale
        for event in self.script.events:
            if event[0] == 'exists()':
                seen['test_log'] = event[1][0]
        return seen

    def call(self, name, args, kwargs=None):
        self.pandas.reset()
        self.script.reset()
        del self.script.events[:], self.train_reads[:]
        function = self.functions[name]
        return function(*args) if kwargs is None else function(*args, **kwargs)

    def handed(self, name, args, kwargs=None):
        with pytest.raises(Planted) as stopped:
            self.call(name, args, kwargs)
        assert any(stopped.value is stop for stop in self.stops)
        seen = self.seen
        if name == 'show_logs':
            return seen['train_log'], seen['test_log'], seen['scale']
        return seen['log_file'], seen['scale']

    def failure(self, name, args, kwargs=None):
        """The exception, the last traceback entry and the module's entries."""
        try:
            self.call(name, args, kwargs)
        except Planted:
            pytest.fail('the body was entered with %r' % (self.seen,))
        except Exception:
            _, error, tb = sys.exc_info()
            assert (self.pandas.events, self.script.events, self.train_reads) == ([], [], []), \
                'the body was entered'
            return error, traceback.extract_tb(tb)[-1], module_entries(tb)
        pytest.fail('the call returned')

    def outcome(self, name, args, kwargs=None):
        try:
            self.call(name, args, kwargs)
        except Planted:
            return 'body', tuple(sorted(self.seen.items()))
        except Exception:
            _, error, tb = sys.exc_info()
            return 'error', type(error), str(error), module_entries(tb)
        return 'returned',


@pytest.fixture
def probe(trendchart):
    return Probe(trendchart)


BINDS = [
    ('get_train_data', (A, S), {}, (A, S)),
    ('get_train_data', (), {'scale': S, 'log_file': A}, (A, S)),
    ('get_train_data', (A,), {'scale': S}, (A, S)),
    ('get_test_data', (A, S), {}, (A, S)),
    ('get_test_data', (), {'log_file': A, 'scale': S}, (A, S)),
    ('get_test_data', (A,), {'scale': S}, (A, S)),
    # keywords that are not the module's own name objects
    ('get_train_data', (), {''.join(['log_', 'file']): A, ''.join(['sc', 'ale']): S}, (A, S)),
    ('get_train_data', (), {u'log_file': A, u'scale': S}, (A, S)),
    ('get_test_data', (), {'log_file': A, u'scale': S}, (A, S)),
    ('get_train_data', (), {Str('log_file'): A, Str('scale'): S}, (A, S)),
    ('get_test_data', (A,), {Unicode(u'scale'): S}, (A, S)),
    ('show_logs', (A, B, S), {}, (A, B, S)),
    ('show_logs', (A, B), {'scale': S}, (A, B, S)),
    ('show_logs', (A,), {'test_log': B, 'scale': S}, (A, B, S)),
    ('show_logs', (), {'train_log': A, 'test_log': B, 'scale': S}, (A, B, S)),
    ('show_logs', (), {u'train_log': A, u'test_log': B, u'scale': S}, (A, B, S)),
    ('show_logs', (A, B), {Unicode(u'scale'): S}, (A, B, S)),
    # missed by the lookup of `scale`, then found by its bytes
    ('show_logs', (A, B), {Unhashed('scale'): S}, (A, B, S)),
] + ([] if PY2 else [
    # Python 3 hands keywords over as names, not as a dictionary: no hash is consulted
    ('get_train_data', (A,), {Unhashed('scale'): S}, (A, S)),
])


@pytest.mark.parametrize('name, args, kwargs, expected', BINDS)
def test_body_receives_the_very_objects_bound(probe, name, args, kwargs, expected):
    received = probe.handed(name, args, kwargs)
    assert len(received) == len(expected)
    for got, want in zip(received, expected):
        assert got is want, (received, expected)


@pytest.mark.parametrize('args, kwargs', [
    ((A, B), None),
    ((A, B), {}),
    ((), {'test_log': B, 'train_log': A}),
    ((A,), {'test_log': B}),
    ((), {u'train_log': A, u'test_log': B}),
])
def test_missing_scale_of_show_logs_is_the_shared_10(probe, args, kwargs):
    train_log, test_log, scale = probe.handed('show_logs', args, kwargs)
    assert (train_log, test_log) == (A, B)
    assert type(scale) is int and scale == 10
    assert scale is DEFAULT_SCALE


def count(name, qualifier, expected, given):
    return '%s() takes %s %d positional argument%s (%d given)' % (
        name, qualifier, expected, '' if expected == 1 else 's', given)


def train_count(given):
    return count('get_train_data', 'exactly', 2, given)


def reader_count(given):
    return count('get_test_data', 'exactly', 2, given)


LONG = 'k' * 199 + 'XYZ'

FAILS = [
    # too many positional arguments: keywords are not looked at
    ('get_test_data', (A, 2, 3), {}, reader_count(3)),
    ('get_train_data', (A, 2, 3), {'size': 1}, train_count(3)),
    ('get_train_data', (A, 2, 3), {1: 2}, train_count(3)),
    ('show_logs', (A, B, 5, 6), {}, count('show_logs', 'at most', 3, 4)),
    ('show_logs', (A, B, 5, 6), {'scale': 1}, count('show_logs', 'at most', 3, 4)),
    # too few, by position or by keyword
    ('get_train_data', (A,), {}, train_count(1)),
    ('get_test_data', (), {}, reader_count(0)),
    ('get_train_data', (), {'log_file': A}, train_count(1)),
    ('get_train_data', (), {'scale': 2}, train_count(0)),
    ('get_train_data', (), {'scale': 2, 'size': 3}, train_count(0)),
    ('get_train_data', (), {'log_file': A, 1: 2}, train_count(1)),
    ('get_test_data', (A,), {'log_file': B}, reader_count(1)),
] + ([
    # 2.7's dictionary lookup misses it, and a missing required one is counted first
    ('get_train_data', (A,), {Unhashed('scale'): 2}, train_count(1)),
] if PY2 else []) + [
    ('show_logs', (A,), {}, count('show_logs', 'at least', 2, 1)),
    ('show_logs', (), {}, count('show_logs', 'at least', 2, 0)),
    ('show_logs', (), {'train_log': A, 'scale': 3}, count('show_logs', 'at least', 2, 1)),
    ('show_logs', (), {'test_log': B, 'scale': 3}, count('show_logs', 'at least', 2, 0)),
    ('show_logs', (A,), {'scale': 3}, count('show_logs', 'at least', 2, 1)),
    # a keyword for a parameter already given by position
    ('get_train_data', (A, 2), {'log_file': B},
     "get_train_data() got multiple values for keyword argument 'log_file'"),
    ('get_train_data', (A, 2), {u'scale': 3},
     "get_train_data() got multiple values for keyword argument 'scale'"),
    ('get_test_data', (A, 2), {Str('scale'): 3},
     "get_test_data() got multiple values for keyword argument 'scale'"),
    ('get_test_data', (A, 2), {Unicode(u'log_file'): 3},
     "get_test_data() got multiple values for keyword argument 'log_file'"),
    ('get_train_data', (A, 2), {Unhashed('scale'): 3},
     "get_train_data() got multiple values for keyword argument 'scale'"),
    ('show_logs', (A, B, 5), {'scale': 6},
     "show_logs() got multiple values for keyword argument 'scale'"),
    ('show_logs', (A, B, 5), {'train_log': 6},
     "show_logs() got multiple values for keyword argument 'train_log'"),
    # keywords that fit no parameter
    ('get_train_data', (A, 2), {'size': 3},
     "get_train_data() got an unexpected keyword argument 'size'"),
    ('get_train_data', (), {'log_file': A, 'scale': 2, 'size': 3},
     "get_train_data() got an unexpected keyword argument 'size'"),
    ('get_test_data', (A, 2), {u'size': 3},
     "get_test_data() got an unexpected keyword argument 'size'"),
    ('get_test_data', (A, 2), {Str('Scale'): 3},
     "get_test_data() got an unexpected keyword argument 'Scale'"),
    ('get_train_data', (A, 2), {'sc\xe4le': 3},
     "get_train_data() got an unexpected keyword argument 'sc\xe4le'"),
    ('show_logs', (A, B), {'size': 1}, "show_logs() got an unexpected keyword argument 'size'"),
    ('show_logs', (A,), {'test_log': B, 'sizes': 1},
     "show_logs() got an unexpected keyword argument 'sizes'"),
    ('get_train_data', (A, 2), {LONG: 3},
     "get_train_data() got an unexpected keyword argument '%s'" % LONG[:200]),
    ('show_logs', (A, B), {text(LONG): 3},
     "show_logs() got an unexpected keyword argument '%s'" % LONG[:200]),
    # keywords that are not strings
    ('get_train_data', (A, 2), {1: 3}, 'get_train_data() keywords must be strings'),
    ('get_test_data', (A,), {'scale': 2, None: 3}, 'get_test_data() keywords must be strings'),
    ('show_logs', (A, B), {('scale',): 3}, 'show_logs() keywords must be strings'),
] + ([] if PY2 else [
    # bytes are no keyword name on Python 3
    ('get_train_data', (A, 2), {b'scale': 3}, 'get_train_data() keywords must be strings'),
    ('show_logs', (A,), {'test_log': B, b'scale': 3}, 'show_logs() keywords must be strings'),
])


@pytest.mark.parametrize('name, args, kwargs, message', FAILS)
def test_binding_failure(probe, name, args, kwargs, message):
    error, last, entries = probe.failure(name, args, kwargs)
    line, qualified = ENTRY[name]
    if KEYS_REFUSED_BY_THE_INTERPRETER and any(not isinstance(k, str) for k in kwargs):
        assert (type(error), str(error), entries) == (TypeError, 'keywords must be strings', [])
        return
    assert type(error) is TypeError
    assert str(error) == message
    assert last[:3] == (SOURCE_FILE, line, qualified)
    assert entries == [(line, qualified)]


@pytest.mark.parametrize('name, args, kwargs', [
    ('get_train_data', (A, 2), {u'sc\xe4le': 3}),
    ('get_test_data', (), {u'log_file': A, u'scale': 2, u'\u20ac': 3}),
    ('show_logs', (A, B), {u'\u0161cale': 3}),
])
def test_keyword_without_ascii_form_is_still_a_type_error(probe, name, args, kwargs):
    error, last, entries = probe.failure(name, args, kwargs)
    line, qualified = ENTRY[name]
    assert type(error) is TypeError
    assert str(error).startswith('%s() got an unexpected keyword argument ' % name)
    assert entries == [(line, qualified)]
    assert last[:3] == (SOURCE_FILE, line, qualified)


def dicts_in_both_orders():
    """{'log_file': .., n: ..} once with the string first and once with the
    integer first in the dictionary's own order."""
    found = {}
    for n in range(64):
        for keywords in ({'log_file': B, n: 3}, {n: 3, 'log_file': B}):
            found.setdefault(list(keywords)[0] == 'log_file', keywords)
    return found[True], found[False]


@pytest.mark.skipif(KEYS_REFUSED_BY_THE_INTERPRETER,
                    reason='from 3.9 on the interpreter refuses a key that is not str first')
def test_first_failing_keyword_in_dictionary_order_decides(probe):
    string_first, integer_first = dicts_in_both_orders()
    error, _, _ = probe.failure('get_train_data', (A, 2), string_first)
    assert str(error) == "get_train_data() got multiple values for keyword argument 'log_file'"
    error, _, _ = probe.failure('get_train_data', (A, 2), integer_first)
    assert str(error) == 'get_train_data() keywords must be strings'


@pytest.mark.parametrize('name', sorted(ENTRY))
@pytest.mark.parametrize('given', range(5))
def test_empty_keyword_dictionary_binds_like_none(probe, name, given):
    args = (A, B, S, 6)[:given]
    assert probe.outcome(name, args, {}) == probe.outcome(name, args, None)


@py2_only('a unicode keyword is compared with a parameter name through the default encoding')
def test_keyword_comparison_error_is_passed_on(tmpdir):
    # A default encoding that refuses everything makes the unicode comparison
    # of a keyword with a parameter name raise.
    result = run_script(tmpdir, '''
        import json, sys, traceback
        import log.trendchart as module
        reload(sys)
        sys.setdefaultencoding('undefined')
        try:
            module.get_train_data('a', 2, **{u'size': 1})
        except Exception as error:
            tb = sys.exc_info()[2]
            sys.setdefaultencoding('ascii')
            result = [type(error).__name__, str(error),
                      [(line, name) for file_name, line, name, _ in traceback.extract_tb(tb)
                       if file_name == sys.argv[2]]]
        else:
            sys.setdefaultencoding('ascii')
            result = None
        with open(sys.argv[1], 'w') as out:
            json.dump(result, out)
    ''', SOURCE_FILE)
    assert result == ['UnicodeError', 'undefined encoding', [[5, 'log.trendchart.get_train_data']]]
