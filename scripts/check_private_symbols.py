#!/usr/bin/env python
# Lists the interpreter's private symbols (named _Py...) that each given extension module
# imports, as `nm` finds them undefined in it, and fails when a module built on the public
# path imports one that ALLOWED does not name. A module's path is the text that log.trendchart
# keeps in its section .trendchart.path ("fast" or "public"); a module without one (log.rawlog)
# has no fast path, and is held to the public path's rule.
#
#   scripts/check_private_symbols.py MODULE.so...
import os
import subprocess
import sys
import tempfile

PATH_SECTION = '.trendchart.path'

# What a public-path module may import all the same: names that the public interface's own
# macros and inline functions reach, and the one function its contract names.
ALLOWED = {
    '_Py_Dealloc': "Py_DECREF's release of a last reference (the public macro, 3.8 on)",
    '_Py_NoneStruct': 'Py_None (the public macro)',
    '_Py_TrueStruct': 'Py_True (the public macro)',
    '_Py_FalseStruct': 'Py_False (the public macro, 3)',
    '_Py_ZeroStruct': 'Py_False (the public macro, 2.7)',
    '_Py_NotImplementedStruct': 'Py_NotImplemented (the public macro)',
    '_PyObject_GC_New': 'PyObject_GC_New (the public macro)',
    '_PyObject_GetDictPtr': "an object's instance dictionary read directly, as the module's "
                            'contract says the native-line switch reads it',
    '_Py_CheckRecursiveCall': 'Py_EnterRecursiveCall (the public macro, 2.7 and 3.8)',
    '_Py_CheckRecursionLimit': 'Py_EnterRecursiveCall (the public macro, 2.7 and 3.8)',
    '_PyThreadState_Current': 'PyThreadState_GET and Py_EnterRecursiveCall (the public '
                              'macros, 2.7)',
    '_PyObject_MakeTpCall': "the vectorcall's inline function in the headers, 3.8 to 3.10 "
                            '(3.8 documents it as provisional, named _PyObject_Vectorcall)',
    '_Py_CheckFunctionResult': "the vectorcall's inline function in the headers, 3.8 to 3.10",
}


def imported(so):
    """The _Py... names that the module imports, sorted."""
    out = subprocess.check_output(['nm', '-D', '--undefined-only', so]).decode('ascii', 'replace')
    names = set(line.split()[-1].split('@')[0] for line in out.splitlines() if line.split())
    return sorted(name for name in names if name.startswith('_Py'))


def path_of(so):
    """The path the module was built on: its recorded text, or 'public' when it has none."""
    handle, dump = tempfile.mkstemp(suffix='.path')
    os.close(handle)
    try:
        with open(os.devnull, 'w') as quiet:
            status = subprocess.call(['objcopy', '--dump-section', PATH_SECTION + '=' + dump,
                                      so, os.devnull], stderr=quiet)
        if status != 0:
            return 'public'
        with open(dump, 'rb') as f:
            # objcopy leaves the file empty where the module has no such section
            return f.read().decode('ascii', 'replace').rstrip('\0') or 'public'
    finally:
        os.remove(dump)


def main(paths):
    if not paths:
        sys.stderr.write('usage: %s MODULE.so...\n' % sys.argv[0])
        return 2
    status = 0
    for so in paths:
        if not os.path.isfile(so):
            sys.stderr.write('check_private_symbols: FAIL: %s does not exist\n' % so)
            status = 1
            continue
        path, names = path_of(so), imported(so)
        print('check_private_symbols: %s (%s path) imports %s'
              % (so, path, ', '.join(names) if names else 'no private symbol'))
        refused = [name for name in names if name not in ALLOWED] if path != 'fast' else []
        if path not in ('fast', 'public'):
            sys.stderr.write('check_private_symbols: FAIL: %s records the path "%s"\n'
                             % (so, path))
            status = 1
        elif refused:
            sys.stderr.write('check_private_symbols: FAIL: %s is built on the public path but '
                             'imports %s\n' % (so, ', '.join(refused)))
            status = 1
    return status


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
