# Arguments bound from the caller's own keyword dictionary (`f(**d)` hands
# over `d` itself) stay alive until the call returns, whatever the code that
# runs meanwhile does to that dictionary; and a function object cleared by
# the cycle collector can still be shown and read. Each case runs in a fresh
# interpreter: on a fault it crashes, reads a freed object or frees early.
import collections

import pytest

from isolated import QUICK_IMPORT, run_script
from versions import py2_only

# On Python 3 the keywords arrive as names: no dictionary lookup runs a key's comparison.
DICTIONARY_LOOKUP = py2_only("a key's comparison run by the lookup in the caller's dictionary")

# Every argument is held by the dictionary alone; a weak reference notes when
# it is freed, and each stand-in notes whether it was handed the very object,
# still alive. (The shared recording stand-ins keep what they are handed, so
# an argument would outlive the call: these keep nothing.)
PRELUDE = QUICK_IMPORT + '''
import json, weakref
from shared import Holder
events = []
alive = {}

class Arg(object):
    def __init__(self, tag):
        self.tag = tag

    def __format__(self, spec):
        return self.tag

def watched(tag):
    value = Arg(tag)
    alive[tag] = weakref.ref(value, lambda _, tag=tag: events.append(['freed', tag]))
    return value

def seen(site, value, tag):
    events.append([site, value is alive[tag]()])

def reader_stand_ins(log_file_tag, scale_tag, on_read=lambda: None):
    class Values(object):
        def __getitem__(self, rows):
            seen('slice', rows.step, scale_tag)
            return rows.step

    class Table(object):
        def __getitem__(self, column):
            return Holder('column', values=Values())

    def read_csv(source, names):
        seen('read_csv', source, log_file_tag)
        on_read()
        return Table()

    def to_numeric(sample):
        seen('to_numeric', sample, scale_tag)
        return 'converted'

    module.pd = Holder('pd', read_csv=read_csv, to_numeric=to_numeric)
'''

EPILOGUE = '''
try:
    result = call()
    outcome = ['returned', repr(result)]
except Exception as error:
    import traceback
    tb = sys.exc_info()[2]
    outcome = ['raised', type(error).__name__, str(error),
               [[line, name] for file_name, line, name, _ in traceback.extract_tb(tb)
                if file_name == 'log\\\\trendchart']]
    del tb
events.append(['returned'])
with open(sys.argv[1], 'w') as out:
    json.dump({'events': events, 'outcome': outcome}, out)
'''

READER_CLEARS = '''
d = {'log_file': watched('log_file'), 'scale': watched('scale')}
reader_stand_ins('log_file', 'scale', on_read=d.clear)
call = lambda: module.get_train_data(**d)
'''

# A figure and panels that note the title and the image path they are handed,
# and what each curve plots.
FIGURE = '''
plotted = []

class Panel(object):
    def set_title(self, title):
        events.append(['set_title', title in ('scale iters vs. loss', 'scale iters vs. accuracy')])

    def plot(self, x, y, **kwargs):
        plotted.extend([x, y])

    def legend(self, **kwargs):
        pass

class Figure(object):
    def add_subplot(self, position):
        return Panel()

    def savefig(self, path):
        events.append(['savefig', path == 'runs/train.log.jpg'])
'''

REPORT_READER_CLEARS = FIGURE + '''
d = {'train_log': watched('train_log'), 'test_log': watched('test_log'),
     'scale': watched('scale')}

def get_train_data(log_file, scale):
    seen('get_train_data', log_file, 'train_log')
    seen('get_train_data', scale, 'scale')
    d.clear()
    return 1, 2, 3, 4, 5

def get_test_data(log_file, scale):
    seen('get_test_data', log_file, 'test_log')
    seen('get_test_data', scale, 'scale')
    return 6, 7, 8

def split(path):
    seen('split', path, 'train_log')
    return 'runs', 'train.log'

def exists(path):
    seen('exists', path, 'test_log')
    return True

module.get_train_data, module.get_test_data = get_train_data, get_test_data
module.os = Holder('os', path=Holder('path', split=split, exists=exists,
                                     join=lambda *parts: '/'.join(parts)))
module.plt = Holder('plt', figure=Figure, show=lambda: None)
call = lambda: module.show_logs(**d)
'''

# A key that is not a string, hashed like 'scale': the binding's lookup of
# 'scale' compares it, after the lookup of 'log_file' has found its value.
HOSTILE_KEY = '''
class Hostile(object):
    armed = False

    def __hash__(self):
        return hash('scale')

    def __eq__(self, other):
        if self.armed:
            self.armed = False
            events.append(['comparing'])
            del d['log_file']
            events.append(['compared'])
        return EQUAL

hostile = Hostile()
d = {}
d['log_file'] = watched('log_file')
d[hostile] = watched('hostile')
'''

# Equal to 'scale': the lookup binds its value, and the body runs.
HOSTILE_KEY_MATCHES = HOSTILE_KEY.replace('EQUAL', 'True') + '''
reader_stand_ins('log_file', 'hostile')
hostile.armed = True
call = lambda: module.get_train_data(**d)
'''

# Unequal: the lookup of 'scale' goes on to the real one, and the pass over
# the keywords then refuses the non-string key.
HOSTILE_KEY_REFUSED = HOSTILE_KEY.replace('EQUAL', 'False') + '''
d['scale'] = watched('scale')
reader_stand_ins('log_file', 'scale')
hostile.armed = True
call = lambda: module.get_train_data(**d)
'''

Case = collections.namedtuple('Case', 'id script sites freed outcome')
READER_SITES = ['read_csv'] + ['slice', 'to_numeric'] * 5
CONVERTED = ['returned', repr(('converted',) * 5)]

CASES = [
    Case('reader whose read_csv clears the dictionary', READER_CLEARS, READER_SITES,
         ['log_file', 'scale'], CONVERTED),
    Case('report whose training-log reader clears the dictionary', REPORT_READER_CLEARS,
         ['get_train_data'] * 2 + ['split', 'exists'] + ['get_test_data'] * 2
         + ['set_title'] * 2 + ['savefig'],
         ['scale', 'test_log', 'train_log'], ['returned', 'None']),
    pytest.param(
        Case('reader whose key comparison removes a value already bound', HOSTILE_KEY_MATCHES,
             ['comparing', 'compared'] + READER_SITES, ['log_file'], CONVERTED),
        marks=DICTIONARY_LOOKUP),
    pytest.param(
        Case('binding failure after a key comparison removed a value already bound',
             HOSTILE_KEY_REFUSED, ['comparing', 'compared'], ['log_file'],
             ['raised', 'TypeError', 'get_train_data() keywords must be strings',
              [[5, 'log.trendchart.get_train_data']]]),
        marks=DICTIONARY_LOOKUP),
]


@pytest.mark.parametrize('case', CASES, ids=lambda case: case.id)
def test_values_from_the_keyword_dictionary_live_until_the_call_returns(tmpdir, case):
    result = run_script(tmpdir, PRELUDE + case.script + EPILOGUE)
    events = [tuple(event) for event in result['events']]
    assert result['outcome'] == case.outcome
    returned = events.index(('returned',))
    uses = [event for event in events[:returned] if event[0] != 'freed']
    assert [event[0] for event in uses] == case.sites
    # every stand-in was handed the very object bound, still alive
    assert [event for event in uses if len(event) > 1 and event[1] is not True] == []
    # what only the call kept alive is freed after its last use, before it returns
    last_use = events.index(uses[-1]) if uses else -1
    freed = [(index, event[1]) for index, event in enumerate(events) if event[0] == 'freed']
    assert sorted(tag for _, tag in freed) == case.freed
    assert all(last_use < index < returned for index, _ in freed)


# The slot that the cycle collector calls to break a cycle, taken from the
# type object (its offset checked against two fields Python can read).
CLEARED = QUICK_IMPORT + '''
import ctypes, json
functions = [module.get_train_data, module.get_test_data, module.show_logs]
kind = type(functions[0])
word = ctypes.sizeof(ctypes.c_void_p)
field = lambda index, c_type: c_type.from_address(id(kind) + index * word).value
assert field(4, ctypes.c_ssize_t) == kind.__basicsize__
assert field(21, ctypes.c_long) == kind.__flags__
clear = ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.py_object)(field(24, ctypes.c_void_p))
ATTRIBUTES = ['__name__', 'func_name', '__qualname__', '__module__', '__doc__', 'func_doc',
              '__defaults__', 'func_defaults', '__code__', 'func_code', '__globals__',
              'func_globals', '__dict__', 'func_dict']
if sys.version_info[0] > 2:   # Python 3 functions have no func_* aliases
    ATTRIBUTES = [name for name in ATTRIBUTES if not name.startswith('func_')]
results = []
for function in functions:
    code = function.__code__
    assert clear(function) == 0
    read = dict((name, type(getattr(function, name)).__name__) for name in ATTRIBUTES)
    try:
        function()
    except TypeError as error:
        message = str(error)
    results.append([repr(function).split(' at ')[0], function.__name__,
                    function.__code__ is code, read, message])
with open(sys.argv[1], 'w') as out:
    json.dump(results, out)
'''


def test_function_cleared_by_the_collector_can_be_shown_read_and_called(tmpdir):
    results = run_script(tmpdir, CLEARED)
    assert [result[:3] for result in results] == [
        ['<function %s' % name, name, True]
        for name in ('get_train_data', 'get_test_data', 'show_logs')]
    for name, (_, _, _, read, message) in zip(('get_train_data', 'get_test_data'), results):
        assert read['__code__'] == read.get('func_code', 'code') == 'code'
        assert message == '%s() takes exactly 2 positional arguments (0 given)' % name
    assert results[2][4] == 'show_logs() takes at least 2 positional arguments (0 given)'


# The report's unpacked results: a tuple that others hold stays whole, and the
# values of one that nothing else holds live on in the report's names.
UNPACKED_RESULTS = FIGURE + '''
kept_train = tuple('train %d' % i for i in range(5))
kept_parts = ('runs', 'train.log')
module.get_train_data = lambda log_file, scale: kept_train
module.get_test_data = lambda log_file, scale: tuple('test %d' % i for i in range(3))
module.os = Holder('os', path=Holder('path', split=lambda path: kept_parts,
                                     exists=lambda path: True,
                                     join=lambda *parts: '/'.join(parts)))
module.plt = Holder('plt', figure=Figure, show=lambda: None)
module.show_logs('train.log', 'test.log')
module.show_logs('train.log', 'test.log')
with open(sys.argv[1], 'w') as out:
    json.dump({'kept': list(kept_train) + list(kept_parts), 'plotted': plotted}, out)
'''


def test_unpacked_results_stay_whole_where_held_and_live_on_where_not(tmpdir):
    result = run_script(tmpdir, PRELUDE + UNPACKED_RESULTS)
    assert result['kept'] == ['train %d' % i for i in range(5)] + ['runs', 'train.log']
    # The report draws the first three training columns and every test column.
    assert set(result['plotted']) == set(['train 0', 'train 1', 'train 2',
                                          'test 0', 'test 1', 'test 2'])


# A global handed straight to an attribute lookup is borrowed only while the
# lookup's slot answers without running code. Here the lookup of pd.read_csv
# runs a key's comparison in pd's own dictionary, which rebinds pd: the old
# object must still be alive when its read_csv runs, and go only afterwards.
REBOUND_DURING_LOOKUP = QUICK_IMPORT + '''
import json, weakref
events = []

class Stop(Exception):
    pass

class Rebinder(object):
    armed = False

    def __hash__(self):
        return hash('read_csv')

    def __eq__(self, other):
        if Rebinder.armed:
            Rebinder.armed = False
            module.pd = None
            events.append('rebound')
        return False

class Pandas(object):
    def read_csv(self, log_file, names):
        events.append('read_csv')
        raise Stop()

def install():
    pd = Pandas()
    pd.__dict__[Rebinder()] = None
    module.pd = pd
    return weakref.ref(pd, lambda _: events.append('freed'))

watch = install()
for armed in (False, False, True):
    # The first calls fill the lookups' slots (the first failure report of the
    # process also sets the traceback switch), so that the last finds pd by its
    # slot.
    Rebinder.armed = armed
    try:
        module.get_train_data('train.log', 1)
    except Stop:
        pass
if hasattr(sys, 'exc_clear'):
    sys.exc_clear()  # 2.7 keeps the handled exception's frames, and so the object
with open(sys.argv[1], 'w') as out:
    json.dump(events, out)
'''


def test_a_borrowed_global_outlives_the_code_its_lookup_runs(tmpdir):
    assert run_script(tmpdir, REBOUND_DURING_LOOKUP) == ['read_csv', 'read_csv', 'rebound',
                                                         'read_csv', 'freed']


# A method of the figure's class is called with the figure first when the
# figure's own dictionary lacks the name. Looking at that dictionary can make
# it (from 3.11), and that allocation can run the collector (synchronously on
# 3.11): here a finalizer then rebinds the method on the class, freeing the
# function the lookup had found. The call must go to the function the class
# binds, never to the freed one.
METHOD_REBOUND_BY_COLLECTOR = QUICK_IMPORT + '''
import gc, json, weakref
from shared import Holder
events = []
armed = []

class Panel(object):
    def set_title(self, title):
        pass

    def plot(self, *args, **kwargs):
        pass

    def legend(self, **kwargs):
        pass

class Figure(object):
    def add_subplot(self, position):
        events.append('original')
        return Panel()

    def savefig(self, path):
        pass

def replacement(self, position):
    events.append('replacement')
    return Panel()

def swap(_):
    if armed:
        del armed[:]
        Figure.add_subplot = replacement
        frame, names = sys._getframe(), []
        while frame is not None:
            names.append(frame.f_code.co_name)
            frame = frame.f_back
        events.append('swapped in the call' if 'add_subplot' in names else 'swapped')

class Node(object):
    pass

def swapper():
    """Cyclic garbage whose collection swaps the method."""
    node = Node()
    node.me = node
    swappers.append(weakref.ref(node, swap))

swappers = []
reserve = []

def figure():
    made = Figure()
    if armed:
        # No dictionary left to reuse, and the collector due: the next
        # container made (the figure's dictionary) runs a collection, which
        # finds the swapper.
        gc.disable()
        reserve.extend({} for _ in range(200))
        swapper()
        gc.set_threshold(1)
        gc.enable()
    return made

module.get_train_data = lambda log_file, scale: (1, 2, 3, 4, 5)
module.os = Holder('os', path=Holder('path', split=lambda path: ('runs', 'train.log'),
                                     exists=lambda path: False,
                                     join=lambda *parts: '/'.join(parts)))
module.plt = Holder('plt', figure=figure, show=lambda: None)
module.show_logs('train.log', 'test.log')
armed.append(True)
module.show_logs('train.log', 'test.log')
gc.set_threshold(700)
gc.collect()
with open(sys.argv[1], 'w') as out:
    json.dump(events, out)
'''


def test_a_method_rebound_while_it_is_looked_up_is_never_called_freed(tmpdir):
    events = run_script(tmpdir, METHOD_REBOUND_BY_COLLECTOR)
    assert events[0] == 'original'
    called = events[1:]
    # Wherever the collection ran, the call is to what the class bound then:
    # a swap before the call (while the method was looked up) reaches the
    # replacement; one in the call or after it leaves the original called.
    assert called in (['swapped', 'replacement'], ['swapped in the call', 'original'],
                      ['original', 'swapped in the call'], ['original', 'swapped']), called
