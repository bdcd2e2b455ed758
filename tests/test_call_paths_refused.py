# Calls that the callee refuses or breaks: the TypeError of a refused call has the message
# that Python gives (and a module function's own refusal its own entries), and a builtin
# that returns NULL without an exception gets what the interpreter's generic call gives.
import types

import pytest

from call_kinds import define
from call_worlds import MODULE_FUNCTIONS, REPORT, TEST_READER, WORLDS, SiteView
from conftest import SOURCE_FILE
from isolated import QUICK_IMPORT, run_script
from shared import Holder
from versions import PY2, py2_only


# The messages themselves, for a few of the cases of test_call_paths.py: what Python says.
# The last column: the entries of a module function that refused the call.
# Python's own messages are 2.7's wording (other versions word them otherwise, and the
# cases of test_call_paths.py compare with what the running interpreter says); the module's
# are the same on every version.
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
