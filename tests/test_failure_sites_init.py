# The initialiser's failure sites, each made to fail in a fresh interpreter that loads the
# module again: the very exception reaches the importer, with the module's one entry at the
# statement line. Then what every case reported with native lines shown, these and the
# in-process ones, checked against SITES: each site that Python can reach is reported,
# under a native line of its own, the lines rising in the order of the chief source. The
# two checks share one run of the fresh interpreters.
#
# Some sites fail only when the interpreter runs out of memory or cannot fail at all; SITES
# gives the reason for each.
import collections
import os
import sys

import pytest
from _pytest.monkeypatch import MonkeyPatch

from conftest import (
    ROOT, SETTINGS_MODULE, SOURCE_FILE, raised_by, trendchart_module, version_check_build)
from failure_sites import (
    INIT, NATIVE_SOURCE, REPORT, SITES, TEST_READER, TRAIN_READER, init_site, make_run_dir,
    native)
from failure_worlds import IN_PROCESS_CASES
from isolated import BUILD, run_script
from versions import PY2, forget_exception, py2_only

# The initialiser, in a fresh interpreter that loads the module again for each
# case. The libraries are imported first; a case then makes one step of the
# initialiser fail with an exception object of its own: a replacement
# __import__ raises it, or a key planted in a dictionary that the initialiser
# writes has the hash of the name being written and raises it when compared.
INIT_DRIVER = r'''
import json, sys, traceback, types, warnings
try:
    import __builtin__ as builtins
except ImportError:
    import builtins
# The file name of the module's entries: the version-check build has no log.schemas.
out, library, source_file = sys.argv[1:4]
import pandas, matplotlib.pyplot, os
import log

if sys.version_info[0] == 2:
    import imp

    def load(name, path):
        return imp.load_dynamic(name, path)
else:
    import importlib.machinery, importlib.util

    def load(name, path):
        loader = importlib.machinery.ExtensionFileLoader(name, path)
        spec = importlib.util.spec_from_file_location(name, path, loader=loader)
        module = importlib.util.module_from_spec(spec)
        loader.exec_module(module)
        return module

settings = types.ModuleType('log_trendchart_traceback_settings')
sys.modules[settings.__name__] = settings
real_import = builtins.__import__
from shared import Planted


class Colliding(object):
    """A key with the hash of `text` whose comparison raises once armed."""
    def __init__(self, text, error):
        self.hash, self.error, self.armed = hash(text), error, False

    def __hash__(self):
        return self.hash

    def __eq__(self, other):
        if self.armed:
            raise self.error
        return False


def on_own_import(target, action):
    def hook(name, globals=None, locals=None, fromlist=None, level=0):
        if name == target and isinstance(globals, dict) \
                and globals.get('__name__') == 'log.trendchart':
            action(globals)
        return real_import(name, globals, locals, fromlist, level)
    return hook


def import_raises(target):
    def case(error):
        def fail(namespace):
            raise error
        builtins.__import__ = on_own_import(target, fail)
        try:
            yield
        finally:
            builtins.__import__ = real_import
    return case


def binding_collides(target, name):
    # Planted in the namespace while the module imports `target`.
    def case(error):
        key = Colliding(name, error)

        def plant(namespace):
            namespace[key] = None
            key.armed = True
        builtins.__import__ = on_own_import(target, plant)
        try:
            yield
        finally:
            builtins.__import__ = real_import
            key.armed = False
    return case


def namespace_collides(error):
    # The initialiser takes the module that the module table holds under its name.
    module = types.ModuleType('log.trendchart')
    key = Colliding('__builtins__', error)
    module.__dict__[key] = None
    key.armed = True
    sys.modules['log.trendchart'] = module
    try:
        yield
    finally:
        key.armed = False


def module_table_collides(name):
    # The key goes ahead of the entry `name` in its probe sequence.
    def case(error):
        key = Colliding(name, error)
        saved = sys.modules.pop(name, None)
        sys.modules[key] = None
        if saved is not None and name == builtins.__name__:
            sys.modules[name] = saved
        key.armed = True
        try:
            yield
        finally:
            key.armed = False
            del sys.modules[key]
            if saved is not None:
                sys.modules[name] = saved
    return case


def warning_raises(error):
    with warnings.catch_warnings():
        warnings.simplefilter('always')

        def show(*args, **kwargs):
            raise error
        warnings.showwarning = show
        yield


CASES = {
    'import pandas': import_raises('pandas'),
    'import matplotlib.pyplot': import_raises('matplotlib.pyplot'),
    'import os': import_raises('os'),
    'bind pd': binding_collides('pandas', 'pd'),
    'bind plt': binding_collides('matplotlib.pyplot', 'plt'),
    'bind os': binding_collides('os', 'os'),
    'bind get_train_data': binding_collides('os', 'get_train_data'),
    'bind get_test_data': binding_collides('os', 'get_test_data'),
    'bind show_logs': binding_collides('os', 'show_logs'),
    'bind __test__': binding_collides('os', '__test__'),
    'set __builtins__': namespace_collides,
    'take the settings module': module_table_collides(settings.__name__),
    'take __builtin__': module_table_collides(builtins.__name__),
    'create the module': module_table_collides('log.trendchart'),
    'version check': warning_raises,
}


def run(case_id, shown):
    settings.cline_in_traceback = shown
    sys.modules.pop('log.trendchart', None)
    error = Planted(case_id)
    steps = CASES[case_id](error)
    next(steps)
    try:
        load('log.trendchart', library)
    except BaseException as caught:
        tb = sys.exc_info()[2]
        for _ in steps:
            pass
        return {'same': caught is error, 'type': type(caught).__name__,
                'entries': [(line, name) for file_name, line, name, _
                            in traceback.extract_tb(tb) if file_name == source_file]}
    for _ in steps:
        pass
    return {'same': False, 'type': None, 'entries': []}


results = {}
for case_id in sys.argv[4:]:
    results[case_id] = {'plain': run(case_id, False), 'annotated': run(case_id, True)}
with open(out, 'w') as f:
    json.dump(results, f)
'''

InitCase = collections.namedtuple('InitCase', 'id site line build settings_taken')
# line None: the failure comes before the module exists and adds no entry.
# settings_taken False: the settings module is not in hand, so the entry
# shows its native line whatever the switch says.
INIT_CASES = [
    InitCase('import pandas', init_site(1, 14), 1, 'main', True),
    InitCase('bind pd', init_site(1, 15), 1, 'main', True),
    InitCase('import matplotlib.pyplot', init_site(2, 2), 2, 'main', True),
    InitCase('bind plt', init_site(2, 3), 2, 'main', True),
    InitCase('import os', init_site(3, 1), 3, 'main', True),
    InitCase('bind os', init_site(3, 2), 3, 'main', True),
    InitCase('bind get_train_data', init_site('f.first_line', 4), 5, 'main', True),
    InitCase('bind get_test_data', init_site('f.first_line', 4), 14, 'main', True),
    InitCase('bind show_logs', init_site('f.first_line', 4), 21, 'main', True),
    InitCase('bind __test__', init_site(1, 17), 1, 'main', True),
    InitCase('set __builtins__', init_site(1, 9), 1, 'main', True),
    # After the cases above: the settings module of an earlier run is still in hand.
    InitCase('take __builtin__', init_site(1, 7), 1, 'main', True),
    InitCase('take the settings module', init_site(1, 8),
             1, 'main', False),
    InitCase('create the module', init_site(1, 5), None, 'main', True),
    InitCase('version check', init_site(1, 1), None,
             'built for minor 6', True),
]


@pytest.fixture(scope='module')
def init_results(tmpdir_factory):
    # The build the test run imports (the plain one, or the sanitizers' one).
    builds = {'main': BUILD, 'built for minor 6': version_check_build()}
    results = {}
    for build, directory in builds.items():
        ids = [case.id for case in INIT_CASES if case.build == build]
        work = tmpdir_factory.mktemp('init')
        # The main build's is the module the run imports (a wheel's file name has its ABI tag).
        library = (trendchart_module.__file__ if build == 'main'
                   else os.path.join(directory, 'log', 'trendchart.so'))
        # Python 3 runs the initialiser of a module like this one only until a load of it
        # succeeds, and serves every later load in the process from a copy: there each case
        # has a fresh interpreter of its own.
        for group in [ids] if PY2 else [[case_id] for case_id in ids]:
            results.update(run_script(work, INIT_DRIVER, library, SOURCE_FILE, *group,
                                      build=directory))
    return results


# What a planted key cannot reach on Python 3, with the reason.
INIT_CASES_OF_2_7 = {
    'set __builtins__': "Python 3's initialiser makes its module from the module definition "
                        "and takes none from the module table",
    'take __builtin__': "Python 3's import machinery looks the module table up itself before "
                        "the initialiser runs, and meets the planted key first",
    'take the settings module': "Python 3's import machinery looks the module table up itself "
                                "before the initialiser runs, and meets the planted key first",
}
INIT_CASES_HERE = [case for case in INIT_CASES if PY2 or case.id not in INIT_CASES_OF_2_7]


@pytest.mark.parametrize('case', [
    pytest.param(case, id=case.id, marks=[py2_only(INIT_CASES_OF_2_7[case.id])]
                 if case.id in INIT_CASES_OF_2_7 else [])
    for case in INIT_CASES])
def test_each_initialisation_failure_site_passes_on_its_exception(init_results, case):
    plain, shown = init_results[case.id]['plain'], init_results[case.id]['annotated']
    assert plain['same'] and shown['same'], (plain, shown)
    if case.line is None:
        assert plain['entries'] == shown['entries'] == []
        return
    [(line, name)] = shown['entries']
    assert (line, native(name)[:2]) == (case.line, (INIT, NATIVE_SOURCE))
    # Without the settings module in hand the entry shows its native line
    # whatever the switch says.
    assert plain['entries'] == [[case.line, name if not case.settings_taken else INIT]]


@pytest.fixture(scope='module')
def reported(tmpdir_factory, init_results):
    """(site, native file, native line) of each entry that a case of this
    interpreter reports with native lines shown."""
    reports = []
    for case in INIT_CASES_HERE:
        reports += [(case.site,) + native(name)[1:]
                    for _, name in init_results[case.id]['annotated']['entries']]
    namespace = trendchart_module.__dict__
    settings = sys.modules[SETTINGS_MODULE]
    saved, saved_settings = dict(namespace), dict(settings.__dict__)
    monkeypatch = MonkeyPatch()
    try:
        make_run_dir(tmpdir_factory.mktemp('sites'), monkeypatch)
        settings.cline_in_traceback = True
        for case in IN_PROCESS_CASES:
            world = case.make(trendchart_module)
            world.install()
            error, entries = raised_by(world.call)
            forget_exception(error)
            reports += [(case.site,) + native(name)[1:] for _, name in entries]
            namespace.clear()
            namespace.update(saved)
    finally:
        monkeypatch.undo()
        namespace.clear()
        namespace.update(saved)
        settings.__dict__.clear()
        settings.__dict__.update(saved_settings)
    return reports


def native_lines(reported):
    lines = collections.defaultdict(set)
    for site, _, line in reported:
        lines[site].add(line)
    return lines


def test_the_cases_are_the_sites_that_python_can_reach():
    reachable = [site for site, reason in SITES if reason is None]
    assert len(set(site for site, _ in SITES)) == len(SITES)
    assert set(case.site for case in IN_PROCESS_CASES + INIT_CASES) == set(reachable)
    # Statement lines that some reachable site serves; 12 and 19 (the result
    # tuple) fail only on memory exhaustion.
    statement_lines = set(
        [(TRAIN_READER, line) for line in (5, 6, 7, 8, 9, 10, 11)]
        + [(TEST_READER, line) for line in (14, 15, 16, 17, 18)]
        + [(REPORT, line) for line in (21, 22, 23, 25, 27, 28, 31, 32, 33, 34, 37, 38, 40, 41,
                                       42, 45, 46, 47, 48, 51, 53, 54)]
        + [(INIT, line) for line in (1, 2, 3, 5, 14, 21)])
    covered = set((case.name, case.line) for case in IN_PROCESS_CASES)
    covered |= set((INIT, case.line) for case in INIT_CASES if case.line is not None)
    assert covered == statement_lines


def test_every_site_reached_reports_its_native_line(reported):
    # A failure before the module exists reports no entry at all.
    expected = set(case.site for case in IN_PROCESS_CASES + INIT_CASES_HERE
                   if case.line is not None)
    assert set(site for site, _, _ in reported) == expected


def test_each_site_reports_a_native_line_of_its_own(reported):
    lines = native_lines(reported)
    shared = dict((site, sorted(found)) for site, found in lines.items() if len(found) > 1)
    assert shared == {}, 'a site reported under several native lines'
    by_line = collections.defaultdict(list)
    for site, found in lines.items():
        by_line[found.pop()].append(site)
    assert dict((line, sites) for line, sites in by_line.items() if len(sites) > 1) == {}, \
        'sites reported under one native line'


def test_native_lines_rise_in_the_order_of_the_sites(reported):
    lines = dict((site, min(found)) for site, found in native_lines(reported).items())
    in_order = [(lines[site], site) for site, _ in SITES if site in lines]
    assert in_order == sorted(in_order)
    assert len(in_order) == len(set(line for line, _ in in_order))


def test_the_native_file_is_the_chief_source(reported):
    assert set(path for _, path, _ in reported) == set([NATIVE_SOURCE])
    assert os.path.isfile(os.path.join(ROOT, NATIVE_SOURCE))


def test_each_reported_native_line_holds_a_failure_statement(reported):
    with open(os.path.join(ROOT, NATIVE_SOURCE)) as source:
        text = source.read().splitlines()
    found = dict((line, text[line - 1].strip()) for _, _, line in reported
                 if line <= len(text))
    assert sorted(found) == sorted(set(line for _, _, line in reported))
    assert [(line, statement) for line, statement in sorted(found.items())
            if 'FAIL(' not in statement] == []
