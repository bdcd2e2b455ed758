# Every place where the module calls out, met by every kind of callable: the
# outcome must be that of the same call written in Python. A case plants one
# kind at one call site of a world of recording fakes and replays, from
# Python, the calls that site should get on a twin of the planted callable.
# The module must hand over the very objects, build its result from what the
# callable returned, and on a failure pass on the very exception (or one with
# the message that Python gives) with its own entry at the statement line,
# followed by exactly the entries that the Python call shows. Every kind
# meets every site on 2.7, where the module has a path of its own for each;
# on 3, where it makes one vectorcall, the kinds that differ only inside the
# interpreter are met through the one that stands for them (SAME_ON_3_AS).
import collections
import functools
import sys
import textwrap
import traceback
import types

import pytest

from conftest import SOURCE_FILE, module_entries, trendchart_module
from isolated import QUICK_IMPORT, run_script
from shared import (
    FUNCTIONS, RECORDER_CODE, RECORDER_FILE, TEST_LOG, TRAIN_LOG, Holder, Planted, Rows, Value,
    fresh, make_recorder, reachable_depth)
from versions import PY2, py2_only

TRAIN_READER = FUNCTIONS['get_train_data'].entry
TEST_READER = FUNCTIONS['get_test_data'].entry
REPORT = FUNCTIONS['show_logs'].entry
READERS = {'train': TRAIN_LOG, 'test': TEST_LOG}
# Taken before any test rebinds the names in the namespace.
MODULE_FUNCTIONS = dict((name, getattr(trendchart_module, name))
                        for name in ('get_train_data', 'get_test_data', 'show_logs'))
FAKE_FILE = '<fake>'


# --- values ----------------------------------------------------------------------

class Equal(object):
    """An argument that the module makes itself: the same type and value."""

    def __init__(self, value):
        self.value = value

    def __repr__(self):
        return 'Equal(%r)' % (self.value,)


def resolve(value):
    return value.value if isinstance(value, Equal) else value


def same_value(actual, expected):
    if isinstance(expected, Equal):
        return type(actual) is type(expected.value) and actual == expected.value
    return actual is expected


def same_call(actual, expected):
    (args, kwargs), (want_args, want_kwargs) = actual, expected
    return (type(args) is tuple and len(args) == len(want_args)
            and all(same_value(a, w) for a, w in zip(args, want_args))
            and type(kwargs) is dict and sorted(kwargs) == sorted(want_kwargs)
            and all(type(key) is str for key in kwargs)
            and all(same_value(kwargs[key], want_kwargs[key]) for key in want_kwargs))


def assert_same_calls(actual, expected):
    assert len(actual) == len(expected), (actual, expected)
    for index, (got, want) in enumerate(zip(actual, expected)):
        if not same_call(got, want):
            pytest.fail('call %d: got %r, expected %r' % (index, got, want))


# --- worlds: the fakes that one module function calls, and what they expect -----

Call = collections.namedtuple('Call', 'site args kwargs answer')


class World(object):
    """Recording fakes bound where the module finds them, the calls they
    expect in order, and the module function that makes them."""

    def __init__(self, function, entry, args, calls, lines, homes, bindings, result):
        self.function, self.entry, self.args = function, entry, args
        self.calls, self.lines, self.homes = calls, lines, homes
        self.bindings, self.result = dict(bindings), result
        self.log = []
        self.caller = None
        for site in homes:
            answers = [call.answer for call in calls if call.site == site]
            self.plant(site, make_recorder(self.log, site, answers))

    def plant(self, site, callable_):
        holder, attribute = self.homes[site]
        if holder is None:
            self.bindings[attribute] = callable_
        else:
            setattr(holder, attribute, callable_)

    def run(self, trendchart):
        """(result, exception, traceback entries) of one call of the function."""
        function = MODULE_FUNCTIONS[self.function]
        trendchart.__dict__.update(self.bindings)
        self.caller = sys._getframe()
        try:
            return function(*self.args), None, None
        except Exception:
            _, error, tb = sys.exc_info()
            return None, error, traceback.extract_tb(tb)

    def expected_log(self, without, before=None):
        """The calls that the recorders expect, less those of one site; with
        `before`, only those ahead of that site's call of that index."""
        expected, seen = [], 0
        for call in self.calls:
            if call.site == without:
                if seen == before:
                    break
                seen += 1
                continue
            expected.append((call.site, (call.args, call.kwargs)))
        return expected

    def assert_log(self, without, before=None):
        expected = self.expected_log(without, before)
        assert [entry[0] for entry in self.log] == [site for site, _ in expected]
        assert_same_calls([(args, kwargs) for _, args, kwargs in self.log],
                          [call for _, call in expected])


def reader_world(which, log_file=None, scale=None):
    function, entry, read_line, columns, used = READERS[which]
    log_file = log_file or fresh('runs/%s.log' % which)
    samples = [Value('%s %s sample' % (which, c)) for c in used]
    converted = [Value('%s %s' % (which, c)) for c in used]
    table = dict((c, Holder('%s column' % c, values=Rows(s))) for c, s in zip(used, samples))
    pd = Holder('pd')
    calls = [Call('read_csv', (log_file,), {'names': Equal(list(columns))}, table)]
    calls += [Call('to_numeric', (s,), {}, c) for s, c in zip(samples, converted)]
    lines = {'read_csv': [read_line],
             'to_numeric': range(read_line + 1, read_line + 1 + len(used))}
    homes = {'read_csv': (pd, 'read_csv'), 'to_numeric': (pd, 'to_numeric')}
    return World(function, entry, (log_file, scale or Value('scale')), calls, lines, homes,
                 {'pd': pd}, tuple(converted))


def report_world(two_panels, train_log=None, test_log=None, scale=None, train=None, test=None):
    train_log = train_log or fresh('runs/train.log')
    test_log = test_log or fresh('runs/test.log')
    scale = scale or int('1000')  # not one of the interpreter's shared integers
    train = train or tuple(Value('train ' + c) for c in TRAIN_LOG.used)
    test = test or tuple(Value('test ' + c) for c in TEST_LOG.used)
    log_dir, log_name, image = Value('log dir'), fresh('train.log'), Value('image path')
    os_path, plt, fig = Holder('os.path'), Holder('plt'), Holder('figure')
    loss_title = Equal('%d iters vs. loss' % scale)
    train_iters, bbox_loss, cls_loss = train[:3]
    calls = [
        Call('get_train_data', (train_log, scale), {}, train),
        Call('split', (train_log,), {}, (log_dir, log_name)),
        Call('figure', (), {}, fig),
        Call('exists', (test_log,), {}, two_panels),
    ]
    lines = {'get_train_data': [22], 'split': [23], 'figure': [25], 'exists': [27],
             'show': [53], 'join': [54], 'savefig': [54]}
    homes = {'get_train_data': (None, 'get_train_data'), 'get_test_data': (None, 'get_test_data'),
             'split': (os_path, 'split'), 'figure': (plt, 'figure'),
             'exists': (os_path, 'exists'), 'add_subplot': (fig, 'add_subplot'),
             'show': (plt, 'show'), 'join': (os_path, 'join'), 'savefig': (fig, 'savefig')}
    if two_panels:
        upper, lower = Holder('upper panel'), Holder('lower panel')
        test_iters, accuracy, test_loss = test
        calls += [
            Call('get_test_data', (test_log, scale), {}, test),
            Call('add_subplot', (Equal(211),), {}, upper),
            Call('upper.set_title', (loss_title,), {}, None),
            Call('upper.plot', (train_iters, bbox_loss), {'label': Equal('train_bbox_loss')}, None),
            Call('upper.plot', (train_iters, cls_loss), {'label': Equal('train_cls_loss')}, None),
            Call('upper.plot', (test_iters, test_loss), {'label': Equal('test loss')}, None),
            Call('legend', (), {'loc': Equal('best')}, None),
            Call('add_subplot', (Equal(212),), {}, lower),
            Call('lower.set_title', (Equal('%d iters vs. accuracy' % scale),), {}, None),
            Call('lower.plot', (test_iters, accuracy), {}, None),
        ]
        lines.update({'get_test_data': [28], 'add_subplot': [31, 40], 'upper.set_title': [32],
                      'upper.plot': [33, 34, 37], 'legend': [38], 'lower.set_title': [41],
                      'lower.plot': [42]})
        homes.update({'upper.set_title': (upper, 'set_title'), 'upper.plot': (upper, 'plot'),
                      'legend': (upper, 'legend'), 'lower.set_title': (lower, 'set_title'),
                      'lower.plot': (lower, 'plot')})
    else:
        panel = Holder('panel')
        calls += [
            Call('add_subplot', (Equal(111),), {}, panel),
            Call('set_title', (loss_title,), {}, None),
            Call('plot', (train_iters, bbox_loss), {'label': Equal('train_bbox_loss')}, None),
            Call('plot', (train_iters, cls_loss), {'label': Equal('train_cls_loss')}, None),
            Call('legend', (), {'loc': Equal('best')}, None),
        ]
        lines.update({'add_subplot': [45], 'set_title': [46], 'plot': [47, 48], 'legend': [51]})
        homes.update({'set_title': (panel, 'set_title'), 'plot': (panel, 'plot'),
                      'legend': (panel, 'legend')})
    calls += [
        Call('show', (), {}, None),
        Call('join', (log_dir, Equal('train.log.jpg')), {}, image),
        Call('savefig', (image,), {}, None),
    ]
    bindings = {'os': Holder('os', path=os_path), 'plt': plt}
    return World('show_logs', REPORT, (train_log, test_log, scale), calls, lines, homes,
                 bindings, None)


WORLDS = collections.OrderedDict([
    ('train', (lambda: reader_world('train'), ['read_csv', 'to_numeric'])),
    ('test', (lambda: reader_world('test'), ['read_csv', 'to_numeric'])),
    ('report', (lambda: report_world(True),
                ['get_train_data', 'split', 'figure', 'exists', 'get_test_data', 'add_subplot',
                 'upper.set_title', 'upper.plot', 'legend', 'lower.set_title', 'lower.plot',
                 'show', 'join', 'savefig'])),
    ('one-panel report', (lambda: report_world(False),
                          ['exists', 'add_subplot', 'set_title', 'plot', 'legend'])),
])
# Sites whose result the module unpacks, and those whose result it drops.
ITERATED = ('get_train_data', 'get_test_data', 'split')
DISCARDED = ('set_title', 'plot', 'legend', 'show', 'savefig')


class SiteView(object):
    """One call site of a world: the calls it gets, all of one shape."""

    def __init__(self, world, name):
        self.name = name
        self.calls = [call for call in world.calls if call.site == name]
        self.lines = list(world.lines[name])
        assert self.calls and len(self.lines) == len(self.calls)
        shapes = set((len(call.args), tuple(sorted(call.kwargs))) for call in self.calls)
        assert len(shapes) == 1, shapes
        self.n, self.keywords = shapes.pop()
        self.answers = [call.answer for call in self.calls]
        self.discarded = name.split('.')[-1] in DISCARDED
        self.iterated = name in ITERATED

    def replayed(self):
        """The calls as Python makes them: (args, kwargs) with the module's own
        values in place of their markers, and the markers by id of the value."""
        markers = {}
        calls = []
        for call in self.calls:
            for marker in list(call.args) + list(call.kwargs.values()):
                if isinstance(marker, Equal):
                    markers[id(marker.value)] = marker
            calls.append((tuple(resolve(a) for a in call.args),
                          dict((k, resolve(v)) for k, v in call.kwargs.items())))
        return calls, markers


# --- probes and kinds of callable ------------------------------------------------

IMPL = '''
def make(probe, Planted):
    def impl(*args, **kwargs):
        probe.receipts.append((args, kwargs))
        index = len(probe.receipts) - 1
        if index == probe.raise_at:
            probe.raised = Planted(probe.site.name, index)
            raise probe.raised
        return probe.site.answers[index]
    return impl
'''


def define(source, **names):
    namespace = dict(names, __name__='fakes')
    exec(compile(textwrap.dedent(source), FAKE_FILE, 'exec'), namespace)
    return namespace


class Probe(object):
    """What a planted callable forwards to: records each call and returns the
    site's next answer, or raises a Planted of its own at call `raise_at`."""

    def __init__(self, site, raise_at=None):
        self.site, self.raise_at = site, raise_at
        self.impl = define(IMPL)['make'](self, Planted)
        self.reset()

    def reset(self):
        self.receipts = []
        self.raised = None


def fields(site):
    """The texts a fake's source is filled with, each item followed by ', ' so
    that a template can add its own after them: {params} the site's
    parameters, {defaulted} the same with None as default, {passes} the
    arguments passed on, {positional} only the positional ones, {keywords}
    only the keyword names."""
    positional = ['p%d' % i for i in range(site.n)]

    def listed(items):
        return ''.join(item + ', ' for item in items)
    return {'params': listed(positional + list(site.keywords)),
            'defaulted': listed(name + '=None' for name in positional + list(site.keywords)),
            'passes': listed(positional + ['%s=%s' % (k, k) for k in site.keywords]),
            'positional': listed(positional), 'keywords': listed(site.keywords)}


def from_source(source):
    """make(probe) for a fake written in Python: `source`, filled with the
    site's fields, binds `fake`; it finds the probe's `impl` and the names
    below."""
    def make(probe):
        filled = textwrap.dedent(source).format(**fields(probe.site))
        return define(filled, impl=probe.impl, functools=functools, types=types, Value=Value,
                      Holder=Holder, MARK=Value('mark'), BOUND=Value('bound'),
                      SELF=Value('self of the method'), EXTRA=Value('default'))['fake']
    return make


STAR_ARGS = '''
    def fake(*args, **kwargs):
        return impl(*args, **kwargs)
    '''
WRONG_COUNT = '''
    def fake(a, b, c, d):
        return impl(a, b, c, d)
    '''


def lookup_of_first(site):
    """{first argument: answer}, or None when a first argument maps to two."""
    table = {}
    for call in site.calls:
        key = resolve(call.args[0])
        if key in table and table[key] is not call.answer:
            return None
        table[key] = call.answer
    return table


def one_positional(site):
    return site.n == 1 and not site.keywords


def no_arguments(site):
    return site.n == 0 and not site.keywords


def any_site(site):
    return True


def first_arguments_are_values(site):
    return site.n >= 1 and all(isinstance(call.args[0], Value) for call in site.calls)


def probe_receipts(probe, callable_):
    return list(probe.receipts)


def appended(probe, callable_):
    return [((value,), {}) for value in callable_.__self__]


def updated(probe, callable_):
    return [((), dict(callable_.__self__))]


Kind = collections.namedtuple('Kind', 'name fits make remakes receipts iterates raises')
# fits(site); make(probe) -> the callable; remakes: the callable keeps state
# of its own, so its twin is another one; receipts(probe, callable) -> what
# the callable was given, or None when it cannot tell; iterates: it returns
# an iterator over the answer; raises: 'never', 'can' (through the probe, in
# a case of its own) or 'always'.


def forwarding(name, source, fits=any_site, iterates=False):
    return Kind(name, fits, from_source(source), False, probe_receipts, iterates, 'can')


def answering(name, fits, make, remakes=False, receipts=None):
    return Kind(name, fits, make, remakes, receipts, False, 'never')


def failing(name, fits, make):
    make = from_source(make) if isinstance(make, str) else make
    return Kind(name, fits, make, False, probe_receipts, False, 'always')


KINDS = [
    # Python code, entered with the arguments as given
    forwarding('function', '''
        def fake({params}):
            return impl({passes})
        '''),
    forwarding('function with defaults', '''
        def fake({defaulted}extra=EXTRA):
            return impl({passes}extra=extra)
        '''),
    forwarding('*args and **kwargs', STAR_ARGS),
    forwarding('positional and **kwargs', '''
        def fake({positional}**kwargs):
            return impl({positional}**kwargs)
        '''),
    forwarding('closure', '''
        def outer(impl):
            def fake({params}):
                return impl({passes})
            return fake
        fake = outer(impl)
        assert fake.__closure__  # impl is a free variable
        '''),
    forwarding('lambda', 'fake = lambda {params}: impl({passes})'),
    forwarding('bound method', '''
        class NewStyle(object):
            def method(self, {params}):
                return impl(self, {passes})
        fake = NewStyle().method
        '''),
    forwarding('classmethod', '''
        class WithClassMethod(object):
            @classmethod
            def method(cls, {params}):
                return impl(cls, {passes})
        fake = WithClassMethod.method
        '''),
    forwarding('staticmethod', '''
        class WithStaticMethod(object):
            @staticmethod
            def method({params}):
                return impl({passes})
        fake = WithStaticMethod().method
        '''),
    forwarding('object with __call__', '''
        class Callable(object):
            def __call__(self, {params}):
                return impl(self, {passes})
        fake = Callable()
        '''),
    forwarding('functools.partial', '''
        def target(mark, {params}bound=None):
            return impl(mark, {passes}bound=bound)
        fake = functools.partial(target, MARK, bound=BOUND)
        '''),
    forwarding('method-wrapper', '''
        def target({params}):
            return impl({passes})
        fake = functools.partial(target).__call__
        assert type(fake).__name__ == 'method-wrapper'
        '''),
    forwarding('class whose __new__ answers', '''
        class Made(object):
            def __new__(cls, {params}):
                return impl(cls, {passes})
        fake = Made
        '''),
    forwarding('class whose metaclass answers', '''
        class Meta(type):
            def __call__(cls, {params}):
                return impl(cls, {passes})
        fake = Meta('Made', (object,), dict())
        '''),
    forwarding('method over a callable object', '''
        class Callable(object):
            def __call__(self, mark, {params}):
                return impl(self, mark, {passes})
        fake = types.MethodType(Callable(), SELF)
        '''),
    forwarding('generator function', '''
        def fake({params}):
            for value in impl({passes}):
                yield value
        ''', lambda site: site.iterated, iterates=True),
    # dict.__getitem__ of a dict that holds nothing: each key goes to __missing__.
    forwarding('builtin METH_O forwarding to __missing__', '''
        class Forward(dict):
            def __missing__(self, key):
                return impl(key)
        fake = Forward().__getitem__
        ''', one_positional),
    # builtins that answer by themselves
    answering('builtin METH_O dict lookup', lambda s: one_positional(s) and lookup_of_first(s),
              lambda p: lookup_of_first(p.site).__getitem__),
    answering('builtin METH_O list.append',
              lambda s: one_positional(s) and all(a is None for a in s.answers),
              lambda p: [].append, remakes=True, receipts=appended),
    answering('builtin METH_O frozenset membership',
              lambda s: one_positional(s) and all(type(a) is bool for a in s.answers),
              lambda p: frozenset(resolve(c.args[0]) for c in p.site.calls if c.answer).__contains__),
    answering('builtin METH_O id', lambda s: one_positional(s) and s.discarded, lambda p: id),
    answering('builtin METH_NOARGS deque.popleft', no_arguments,
              lambda p: collections.deque(p.site.answers).popleft, remakes=True),
    answering('builtin METH_NOARGS int.conjugate', lambda s: no_arguments(s) and s.discarded,
              lambda p: (0).conjugate),
    answering('builtin METH_VARARGS dict.get',
              lambda s: s.n in (1, 2) and not s.keywords and lookup_of_first(s) is not None,
              lambda p: lookup_of_first(p.site).get),
    answering('builtin str.format', lambda s: s.n == 2 and s.discarded, lambda p: '{0}{1}'.format),
    answering('builtin dict.update', lambda s: s.n == 0 and s.discarded and len(s.calls) == 1,
              lambda p: {}.update, remakes=True, receipts=updated),
    # callables that refuse the call or fail in it
    failing('builtin METH_O, wrong count', lambda s: not one_positional(s), lambda p: len),
    failing('builtin METH_O failing in itself',
            lambda s: one_positional(s) and first_arguments_are_values(s), lambda p: len),
    failing('builtin METH_NOARGS given arguments', lambda s: not no_arguments(s),
            lambda p: (0).conjugate),
    failing('builtin METH_VARARGS, wrong count or keywords', lambda s: s.n == 0 or s.keywords,
            lambda p: {}.get),
    failing('builtin with keywords, wrong keyword', lambda s: s.keywords, lambda p: sorted),
    failing('builtin type, wrong count', lambda s: s.n >= 2 or s.keywords, lambda p: tuple),
    failing('builtin raising KeyError', one_positional, lambda p: {}.__getitem__),
    failing('builtin raising IndexError', no_arguments, lambda p: collections.deque().popleft),
    failing('builtin refusing its arguments', lambda s: s.n == 2, lambda p: getattr),
    failing('method descriptor, wrong self', any_site, lambda p: dict.__getitem__),
    failing('not callable', any_site, lambda p: object()),
    failing('function, wrong count', any_site, WRONG_COUNT),
    failing('function, keyword given twice', lambda s: s.n >= 1 and s.keywords, '''
        def fake({keywords}*rest):
            return impl(*rest)
        '''),
    failing('generator function, wrong count', any_site, WRONG_COUNT.replace('return', 'yield')),
    failing('class, wrong count', any_site, '''
        class Made(object):
            def __new__(cls, a, b, c, d):
                return impl(cls, a, b, c, d)
        fake = Made
        '''),
    failing('module function, wrong arguments', lambda s: s.n != 2 or s.keywords,
            lambda p: MODULE_FUNCTIONS['show_logs' if no_arguments(p.site) else 'get_test_data']),
]
# Old-style classes and unbound methods exist on Python 2 alone.
if PY2:
    KINDS += [
        forwarding('bound method of an old-style instance', '''
            class OldStyle:
                def method(self, {params}):
                    return impl(self, {passes})
            fake = OldStyle().method
            assert type(fake.__self__) is types.InstanceType
            '''),
        forwarding('old-style instance with __call__', '''
            class OldCallable:
                def __call__(self, {params}):
                    return impl(self, {passes})
            fake = OldCallable()
            assert type(fake) is types.InstanceType
            '''),
        forwarding('unbound method, right instance', '''
            def target({params}):
                return impl({passes})
            fake = types.MethodType(target, None, Value)
            ''', first_arguments_are_values),
        failing('unbound method, wrong instance', any_site, STAR_ARGS.replace(
            'def fake', 'def target') + 'fake = types.MethodType(target, None, Holder)\n'),
    ]

# On 2.7 the module picks a path of its own for each kind of callable
# (src/trendchart/call.cpp), so every kind meets every site there. On 3 it
# makes one vectorcall whatever the callee, and what differs between the kinds
# below and the kind they stand for is the interpreter's own doing: each runs
# on 3 as that one alone. Every site still meets each kind kept.
SAME_ON_3_AS = {
    # Python functions: the interpreter binds the arguments of the code object
    # the same way from the array and keyword names that the module hands over.
    'function with defaults': 'function',
    '*args and **kwargs': 'function',
    'positional and **kwargs': 'function',
    'closure': 'function',
    'lambda': 'function',
    'staticmethod': 'function',
    # A method object, whose vectorcall puts self in the slot before the
    # arguments: the slot the module leaves free.
    'classmethod': 'bound method',
    'method over a callable object': 'bound method',
    # Callables without a vectorcall of their own: the interpreter makes the
    # tuple and the dictionary from the array and the keyword names.
    'method-wrapper': 'object with __call__',
    'class whose __new__ answers': 'object with __call__',
    'class whose metaclass answers': 'object with __call__',
    # Builtins of one argument: it reaches them as the array's first item.
    'builtin METH_O forwarding to __missing__': 'builtin METH_O dict lookup',
    'builtin METH_O list.append': 'builtin METH_O dict lookup',
    'builtin METH_O frozenset membership': 'builtin METH_O dict lookup',
    'builtin METH_O id': 'builtin METH_O dict lookup',
    'builtin METH_NOARGS int.conjugate': 'builtin METH_NOARGS deque.popleft',
    'builtin str.format': 'builtin METH_VARARGS dict.get',
    # The interpreter's own refusal of a builtin's arguments, or the builtin's
    # own exception: a TypeError with no frame, passed on as it is.
    'builtin METH_O failing in itself': 'builtin METH_O, wrong count',
    'builtin METH_NOARGS given arguments': 'builtin METH_O, wrong count',
    'builtin METH_VARARGS, wrong count or keywords': 'builtin METH_O, wrong count',
    'builtin type, wrong count': 'builtin METH_O, wrong count',
    'builtin refusing its arguments': 'builtin METH_O, wrong count',
    'method descriptor, wrong self': 'builtin METH_O, wrong count',
    'builtin raising IndexError': 'builtin raising KeyError',
    # The interpreter's binding of a code object refuses the call before any
    # frame of it runs.
    'generator function, wrong count': 'function, wrong count',
    'class, wrong count': 'function, wrong count',
}
# From 3.11 the module calls a builtin of one argument or none itself, as the interpreter's
# specialised call does: every such kind meets every site there.
CALLED_DIRECTLY_FROM_3_11 = (
    'builtin METH_O forwarding to __missing__', 'builtin METH_O list.append',
    'builtin METH_O frozenset membership', 'builtin METH_O id', 'builtin METH_NOARGS int.conjugate',
    'builtin METH_O failing in itself', 'builtin METH_NOARGS given arguments',
    'builtin raising IndexError')
if sys.version_info >= (3, 11):
    for _name in CALLED_DIRECTLY_FROM_3_11:
        del SAME_ON_3_AS[_name]
_KIND_NAMES = set(kind.name for kind in KINDS)
assert set(SAME_ON_3_AS) <= _KIND_NAMES and set(SAME_ON_3_AS.values()) <= _KIND_NAMES - set(
    SAME_ON_3_AS), 'every collapsed kind stands for a kind that runs on 3'
KINDS_RUN = [kind for kind in KINDS if PY2 or kind.name not in SAME_ON_3_AS]

Case = collections.namedtuple('Case', 'world site kind raising')


def all_cases():
    cases = []
    for world_name, (make_world, site_names) in WORLDS.items():
        world = make_world()
        for site_name in site_names:
            site = SiteView(world, site_name)
            for kind in KINDS_RUN:
                if not kind.fits(site):
                    continue
                cases.append(Case(world_name, site_name, kind, kind.raises == 'always'))
                if kind.raises == 'can':
                    cases.append(Case(world_name, site_name, kind, True))
    return cases


def case_id(case):
    suffix = ', raising' if case.raising and case.kind.raises == 'can' else ''
    return '%s %s: %s%s' % (case.world, case.site, case.kind.name, suffix)


CASES = all_cases()


# --- running a case --------------------------------------------------------------

Replay = collections.namedtuple('Replay', 'returns error index tail receipts')


class Planting(object):
    """A case set up: a fresh world, the callable planted at its site, and the
    twin replayed from Python."""

    def __init__(self, case):
        self.case, self.kind = case, case.kind
        self.world = WORLDS[case.world][0]()
        self.site = SiteView(self.world, case.site)
        through_probe = case.raising and self.kind.raises == 'can'
        self.probe = Probe(self.site, len(self.site.calls) - 1 if through_probe else None)
        self.planted = self.kind.make(self.probe)
        self.twin = self.kind.make(self.probe) if self.kind.remakes else self.planted
        self.calls, self.markers = self.site.replayed()
        self.handed = set(id(value) for args, kwargs in self.calls
                          for value in list(args) + list(kwargs.values()))

    def replay(self):
        returns = []
        error = index = tail = None
        for index, (args, kwargs) in enumerate(self.calls):
            try:
                value = self.twin(*args, **kwargs)
                if self.kind.iterates:
                    value = list(value)
            except Exception:
                _, error, tb = sys.exc_info()
                tail = traceback.extract_tb(tb)[1:]
                break
            returns.append(value)
        receipts = self.receipts(self.twin, marked=True)
        self.probe.reset()
        return Replay(returns, error, index, tail, receipts)

    def receipts(self, callable_, marked=False):
        if self.kind.receipts is None:
            return None
        calls = self.kind.receipts(self.probe, callable_)
        return [self.marked(call) for call in calls] if marked else calls

    def marked(self, call):
        """A call that the twin was given, with the module's own values back
        as markers: the module makes values equal to these, not these."""
        args, kwargs = call
        mark = lambda value: self.markers.get(id(value), value)
        return (tuple(mark(a) for a in args), dict((k, mark(v)) for k, v in kwargs.items()))

    def run(self, trendchart):
        self.world.plant(self.site.name, self.planted)
        return self.world.run(trendchart)


def frames(entries):
    return [(filename, line, name) for filename, line, name, _ in entries]


def assert_same_exception(actual, expected, planting):
    """The type, message and arguments of the exception that the twin raised;
    an argument that was handed to the twin must be the one handed over."""
    assert type(actual) is type(expected)
    assert str(actual) == str(expected)
    assert len(actual.args) == len(expected.args)
    for got, want in zip(actual.args, expected.args):
        if id(want) in planting.markers:
            assert same_value(got, planting.markers[id(want)])
        elif id(want) in planting.handed:
            assert got is want
        else:
            assert type(got) is type(want) and got == want


@pytest.mark.parametrize('case', CASES, ids=case_id)
def test_call_has_the_outcome_of_the_same_call_in_python(trendchart, case):
    planting = Planting(case)
    site, world, probe = planting.site, planting.world, planting.probe
    replay = planting.replay()
    # the case is what it says: the twin fails exactly when the case is one of failure
    assert (replay.error is not None) == case.raising, replay.error
    if not site.discarded:
        for returned, answer in zip(replay.returns, site.answers):
            if case.kind.iterates:
                assert len(returned) == len(answer)
                assert all(r is a for r, a in zip(returned, answer))
            else:
                assert returned is answer

    depth = reachable_depth()
    result, error, entries = planting.run(trendchart)
    assert reachable_depth() == depth

    if replay.receipts is not None:
        assert_same_calls(planting.receipts(planting.planted), replay.receipts)
    if replay.error is None:
        assert error is None, error
        if world.result is None:
            assert result is None
        else:
            assert type(result) is tuple and len(result) == len(world.result)
            assert all(r is w for r, w in zip(result, world.result))
        world.assert_log(site.name)
        return

    if isinstance(replay.error, Planted):
        assert error is probe.raised
    assert_same_exception(error, replay.error, planting)
    # World.run's own entry, the module's at the statement, then the callee's
    # entries as the Python call shows them
    own = [i for i, entry in enumerate(entries) if entry[0] == SOURCE_FILE]
    assert own and own[0] == 1, entries
    assert frames(entries)[1] == (SOURCE_FILE, site.lines[replay.index], world.entry)
    assert frames(entries[2:]) == frames(replay.tail)
    world.assert_log(site.name, before=replay.index)


# The messages themselves, for a few of the cases above: what Python says.
# The last column: the entries of a module function that refused the call.
# Python's own messages are 2.7's wording (other versions word them otherwise, and the
# cases above compare with what the running interpreter says); the module's are the same
# on every version.
PYTHON_MESSAGES = [
    ('report', 'get_train_data', lambda: len, 'len() takes exactly one argument (2 given)', []),
    ('report', 'figure', lambda: len, 'len() takes exactly one argument (0 given)', []),
    ('train', 'read_csv', lambda: len, 'len() takes no keyword arguments', []),
    ('report', 'split', lambda: (0).conjugate, 'conjugate() takes no arguments (1 given)', []),
    ('report', 'legend', lambda: {}.get, 'get() takes no keyword arguments', []),
    ('report', 'join', lambda: tuple, 'tuple() takes at most 1 argument (2 given)', []),
    ('train', 'to_numeric', lambda: len, "object of type 'Value' has no len()", []),
    ('report', 'show', lambda: object(), "'object' object is not callable", []),
    ('report', 'exists', lambda: dict.__getitem__,
     "descriptor '__getitem__' requires a 'dict' object but received a 'str'", []),
    ('report', 'figure', lambda: types.MethodType(lambda self: None, None, Holder),
     'unbound method <lambda>() must be called with Holder instance as first argument '
     '(got nothing instead)', []),
    ('test', 'to_numeric', lambda: define('def f(a, b):\n    pass\n')['f'],
     'f() takes exactly 2 arguments (1 given)', []),
    ('train', 'read_csv', lambda: define('def f(names, *rest):\n    pass\n')['f'],
     "f() got multiple values for keyword argument 'names'", []),
    ('report', 'upper.plot', lambda: define('def f(a, b):\n    pass\n')['f'],
     "f() got an unexpected keyword argument 'label'", []),
]
MESSAGES = [
    pytest.param(*row, marks=py2_only("Python's own messages are worded as on 2.7"))
    for row in PYTHON_MESSAGES] + [
    ('train', 'to_numeric', lambda: MODULE_FUNCTIONS['get_test_data'],
     'get_test_data() takes exactly 2 positional arguments (1 given)', [(14, TEST_READER)]),
    ('report', 'figure', lambda: MODULE_FUNCTIONS['show_logs'],
     'show_logs() takes at least 2 positional arguments (0 given)', [(21, REPORT)]),
]


@pytest.mark.parametrize('world_name, site_name, make, message, inner', MESSAGES,
                         ids=['%s %s: %s' % (row[0], row[1], row[3])
                              for row in PYTHON_MESSAGES + MESSAGES[len(PYTHON_MESSAGES):]])
def test_refused_call_raises_what_python_says(trendchart, world_name, site_name, make, message,
                                               inner):
    world = WORLDS[world_name][0]()
    site = SiteView(world, site_name)
    world.plant(site_name, make())
    _, error, entries = world.run(trendchart)
    assert type(error) is TypeError
    assert str(error) == message
    own = [(line, name) for filename, line, name, _ in entries if filename == SOURCE_FILE]
    assert own == [(site.lines[0], world.entry)] + inner


# --- profilers and tracers: each Python fake is entered once per call ------------

PROFILED_SITES = [('train', 'read_csv'), ('train', 'to_numeric'), ('report', 'get_train_data'),
                  ('report', 'figure'), ('report', 'upper.plot'), ('report', 'legend'),
                  ('report', 'lower.plot'), ('report', 'split')]
PROFILED = [case for case in CASES if (case.world, case.site) in PROFILED_SITES
            and case.kind.raises == 'can' and not case.raising]


def is_fake(frame):
    return frame.f_code.co_filename in (FAKE_FILE, RECORDER_FILE)


def events_of(hook_name, call):
    """('call' or 'return', code, first frame outside the fakes) of each event
    of a fake's frame while `call` runs."""
    events = []

    def hook(frame, event, arg):
        if not is_fake(frame):
            return None
        if event in ('call', 'return'):
            # a generator's frame is let go of its caller between steps
            caller = frame.f_back
            while caller is not None and is_fake(caller):
                caller = caller.f_back
            events.append((event, frame.f_code, caller))
        return hook

    get = getattr(sys, 'get' + hook_name[3:])
    set_ = getattr(sys, hook_name)
    saved = get()
    set_(hook)
    try:
        call()
    finally:
        set_(saved)
    return events


def counted(events):
    return collections.Counter((event, code) for event, code, _ in events)


@pytest.mark.parametrize('hook_name', ['setprofile', 'settrace'])
@pytest.mark.parametrize('case', PROFILED, ids=case_id)
def test_profiler_sees_each_python_fake_entered_once_per_call(trendchart, hook_name, case):
    planting = Planting(case)
    twin_events = events_of(hook_name, planting.replay)
    assert twin_events  # the kind runs Python code
    outcome = []
    run_events = events_of(hook_name, lambda: outcome.append(planting.run(trendchart)))
    assert outcome[0][1] is None, outcome[0][1]

    fakes = counted(e for e in run_events if e[1].co_filename == FAKE_FILE)
    assert fakes == counted(twin_events)
    recorders = counted(e for e in run_events if e[1].co_filename == RECORDER_FILE)
    others = len(planting.world.expected_log(case.site))
    assert recorders == collections.Counter({('call', RECORDER_CODE): others,
                                             ('return', RECORDER_CODE): others})
    # Each frame hangs off the Python frame that called the module: the module
    # adds none of its own.
    for event, code, caller in run_events:
        assert caller is planting.world.caller, (event, code.co_name, caller)


# --- the report through the module's own readers -------------------------------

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


# --- recursion -------------------------------------------------------------------

def recursive_pandas(to_numeric):
    """pandas whose read_csv gives one table of the train log's used columns."""
    samples = [Value(c) for c in TRAIN_LOG.used]
    table = dict((c, Holder(c, values=Rows(s))) for c, s in zip(TRAIN_LOG.used, samples))
    return Holder('pd', read_csv=lambda source, names: table, to_numeric=to_numeric), samples


def test_reader_entered_again_from_its_own_to_numeric(trendchart):
    log_file, scale = fresh('runs/train.log'), Value('scale')
    depth, seen = [0], []

    def to_numeric(sample):
        seen.append((depth[0], sample))
        if sample is samples[0] and depth[0] < 3:
            depth[0] += 1
            try:
                return trendchart.get_train_data(log_file, scale)
            finally:
                depth[0] -= 1
        return sample

    trendchart.pd, samples = recursive_pandas(to_numeric)
    result = trendchart.get_train_data(log_file, scale)
    expected = tuple(samples)
    for _ in range(3):
        expected = (expected,) + tuple(samples[1:])

    def assert_nested(got, want):
        if type(want) is tuple:
            assert type(got) is tuple and len(got) == len(want)
            for g, w in zip(got, want):
                assert_nested(g, w)
        else:
            assert got is want

    assert_nested(result, expected)
    order = [(level, samples[0]) for level in range(4)]
    for level in (3, 2, 1, 0):
        order += [(level, s) for s in samples[1:]]
    assert len(seen) == len(order)
    assert all(a[0] == b[0] and a[1] is b[1] for a, b in zip(seen, order))


def test_unbounded_recursion_through_the_reader_raises_runtime_error(trendchart):
    log_file, scale = fresh('runs/train.log'), Value('scale')

    def to_numeric(sample):
        return trendchart.get_train_data(log_file, scale)

    trendchart.pd, _ = recursive_pandas(to_numeric)
    depth = reachable_depth()
    try:
        trendchart.get_train_data(log_file, scale)
    except RuntimeError as caught:
        error, entries = caught, module_entries(sys.exc_info()[2])
    else:
        pytest.fail('no RuntimeError')
    assert reachable_depth() == depth
    assert str(error).startswith('maximum recursion depth exceeded')
    # One entry per level, each at the first column; the innermost level may
    # have stopped at read_csv or at to_numeric.
    assert len(entries) > 50
    assert set(entries[:-1]) == set([(7, TRAIN_READER)])
    assert entries[-1] in [(6, TRAIN_READER), (7, TRAIN_READER)]
    # and the module reads as ever afterwards
    trendchart.pd, samples = recursive_pandas(lambda sample: sample)
    result = trendchart.get_train_data(log_file, scale)
    assert all(r is s for r, s in zip(result, samples)) and len(result) == len(samples)


# The report calling itself as get_train_data: a recursion through the
# module's own functions alone, with no Python frame in between. Run in a
# fresh interpreter, so that a crash fails this test alone.
NATIVE_RECURSION = QUICK_IMPORT + r'''
import json, traceback
from shared import reachable_depth

module.get_train_data = module.show_logs
before = reachable_depth()
try:
    module.show_logs('runs/train.log', 'runs/test.log', 1)
except Exception as error:
    entries = [(line, name) for file_name, line, name, _ in
               traceback.extract_tb(sys.exc_info()[2]) if file_name == sys.argv[2]]
    outcome = {'type': type(error).__name__, 'message': str(error),
               'entries': sorted(set(entries)), 'count': len(entries)}
else:
    outcome = {'type': None}
outcome['depth'] = [before, reachable_depth()]
with open(sys.argv[1], 'w') as result:
    json.dump(outcome, result)
'''


def test_recursion_through_module_functions_alone_raises_runtime_error(tmpdir):
    outcome = run_script(tmpdir, NATIVE_RECURSION, SOURCE_FILE)
    assert outcome['type'] == ('RuntimeError' if PY2 else 'RecursionError'), outcome
    assert outcome['message'].startswith('maximum recursion depth exceeded')
    assert outcome['entries'] == [[22, REPORT]]
    assert outcome['count'] > 50
    assert outcome['depth'][0] == outcome['depth'][1]


# A builtin of one argument that runs Python code: the reader's to_numeric is the item lookup of
# a dict whose __missing__ reads again. The module calls that builtin itself (on 2.7, and from
# 3.11 within its own count of the recursion budget), at every level. Fresh interpreter: a crash
# fails this test alone.
BUILTIN_RECURSION = QUICK_IMPORT + r'''
import json
from shared import reachable_depth


class Again(dict):
    def __missing__(self, sample):
        return module.get_test_data('test.log', 1)


class Column(object):
    values = (0, 1, 2)


column = Column()
table = {'iters': column, 'accuracy': column, 'loss': column}
module.pd = types.ModuleType('pd')
module.pd.read_csv = lambda log_file, names: table
module.pd.to_numeric = Again().__getitem__
before = reachable_depth()
try:
    module.get_test_data('test.log', 1)
except Exception as error:
    outcome = {'type': type(error).__name__, 'message': str(error)}
else:
    outcome = {'type': None}
module.pd.to_numeric = len
outcome['afterwards'] = list(module.get_test_data('test.log', 1))
outcome['depth'] = [before, reachable_depth()]
with open(sys.argv[1], 'w') as result:
    json.dump(outcome, result)
'''


def test_recursion_through_a_builtin_of_one_argument_raises_recursion_error(tmpdir):
    outcome = run_script(tmpdir, BUILTIN_RECURSION)
    assert outcome['type'] == ('RuntimeError' if PY2 else 'RecursionError'), outcome
    assert outcome['message'].startswith('maximum recursion depth exceeded')
    assert outcome['afterwards'] == [2, 2, 2]
    assert outcome['depth'][0] == outcome['depth'][1]


# A builtin that breaks the call protocol, made with ctypes: it returns NULL and sets no
# exception. The interpreter's generic call answers with a SystemError; the module's own call of
# a builtin must answer alike. (A builtin that returns a value with an exception set cannot be
# made this way: ctypes clears what its callback leaves pending.)
BROKEN_BUILTIN = QUICK_IMPORT + r'''
import ctypes, json


def no_exception(self, argument):
    return None  # NULL


class MethodDef(ctypes.Structure):
    _fields_ = [('name', ctypes.c_char_p), ('meth', ctypes.c_void_p), ('flags', ctypes.c_int),
                ('doc', ctypes.c_char_p)]


meth = ctypes.PYFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p)(no_exception)
definition = MethodDef(b'no_exception', ctypes.cast(meth, ctypes.c_void_p), 0x0008, None)  # METH_O
new = ctypes.pythonapi.PyCFunction_NewEx
new.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p]  # no self, no module
new.restype = ctypes.py_object
broken = new(ctypes.addressof(definition), None, None)


class Column(object):
    values = (0, 1, 2)


table = {'iters': Column(), 'accuracy': Column(), 'loss': Column()}
module.pd = types.ModuleType('pd')
module.pd.read_csv = lambda log_file, names: table
module.pd.to_numeric = broken


def outcome(call):
    try:
        call()
    except Exception as error:
        return [type(error).__name__, str(error)]
    return None


with open(sys.argv[1], 'w') as out:
    json.dump({'python': outcome(lambda: broken(1)),
               'module': outcome(lambda: module.get_test_data('test.log', 1))}, out)
'''


@pytest.mark.skipif(PY2, reason="2.7's generic call does not check a builtin's result either")
def test_a_builtin_breaking_the_call_protocol_gives_what_the_generic_call_gives(tmpdir):
    result = run_script(tmpdir, BROKEN_BUILTIN)
    assert result['python'][0] == 'SystemError'
    assert result['python'][1].startswith('<built-in function no_exception> returned NULL without')
    assert result['module'] == result['python']
