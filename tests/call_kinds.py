# The kinds of callable that the call-path tests plant at a call site: Python code entered
# with the arguments as given, builtins that answer by themselves, callables that refuse the
# call or fail in it; the probe a planted callable forwards to, and which kinds run on 3
# (where one vectorcall meets them all) as the kind that stands for them.
import collections
import functools
import sys
import textwrap
import types

from call_worlds import MODULE_FUNCTIONS, resolve
from shared import Holder, Planted, Value
from versions import PY2

FAKE_FILE = '<fake>'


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
