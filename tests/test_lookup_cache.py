# The module's lookups keep their answers only while they provably hold: every change of
# what they read shows at the very next use (tests/lookup_cases.py), here and in an
# interpreter that has no dict watcher id left for the module.
import sys

import pytest

from isolated import QUICK_IMPORT, run_script
import lookup_cases


def test_every_change_shows_at_the_next_use(trendchart):
    outcome = lookup_cases.run_cases(trendchart)
    assert sorted(outcome) == sorted(name for name, _ in lookup_cases.CASES)
    assert [name for name, seen in sorted(outcome.items()) if not seen] == []


# Takes every dict watcher id the interpreter has (8 on 3.12, 6 on 3.13, shared by the whole
# process), and every type watcher id (which the public path watches types with), before the
# module is imported, then runs the same cases; none exist before 3.12.
WITHOUT_WATCHERS = r'''
import ctypes, json, sys
taken = []
types_left = None
def take_all(add, callback, into):
    add.argtypes = [ctypes.c_void_p]
    add.restype = ctypes.c_int
    while len(into) < 64:
        try:
            into.append(add(ctypes.cast(callback, ctypes.c_void_p)))
        except RuntimeError:  # no id left
            return False
    return True
if sys.version_info >= (3, 12):
    dict_callback = ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.c_int, ctypes.py_object,
                                      ctypes.py_object, ctypes.py_object)(lambda *event: 0)
    take_all(ctypes.pythonapi.PyDict_AddWatcher, dict_callback, taken)
    type_callback = ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.c_void_p)(lambda type: 0)
    types_left = take_all(ctypes.pythonapi.PyType_AddWatcher, type_callback, [])
''' + QUICK_IMPORT + r'''
import lookup_cases
with open(sys.argv[1], 'w') as out:
    json.dump({'taken': taken, 'types_left': types_left,
               'outcome': lookup_cases.run_cases(module)}, out)
'''


def test_every_change_shows_with_no_watcher_id_left(tmpdir):
    result = run_script(tmpdir, WITHOUT_WATCHERS)
    if sys.version_info >= (3, 12):
        assert len(result['taken']) == (8 if sys.version_info < (3, 13) else 6)
        assert result['types_left'] is False
    assert sorted(result['outcome']) == sorted(name for name, _ in lookup_cases.CASES)
    assert [name for name, seen in sorted(result['outcome'].items()) if not seen] == []
