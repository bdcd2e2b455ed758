# The worlds of the call-path tests: recording fakes bound where one module function finds
# them, the calls each call site should get in order, and a view of one site's calls. The
# markers of the values the module makes itself, and the comparison of calls by identity.
import collections
import sys
import traceback

import pytest

from conftest import trendchart_module
from shared import FUNCTIONS, TEST_LOG, TRAIN_LOG, Holder, Rows, Value, fresh, make_recorder

TRAIN_READER = FUNCTIONS['get_train_data'].entry
TEST_READER = FUNCTIONS['get_test_data'].entry
REPORT = FUNCTIONS['show_logs'].entry
READERS = {'train': TRAIN_LOG, 'test': TEST_LOG}
# Taken before any test rebinds the names in the namespace.
MODULE_FUNCTIONS = dict((name, getattr(trendchart_module, name))
                        for name in ('get_train_data', 'get_test_data', 'show_logs'))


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
