# Every failure site of the module, made to fail in turn: the readers and the
# report through fakes bound in the module namespace, the argument binding by
# its own argument rules, the initialiser in a fresh interpreter. Each case
# checks that the very exception reaches the caller, that the module's one
# entry names the statement line and the function, and that no image is
# written. With native lines shown, the entry names the native file and line
# of the site that failed; the tests at the end take what the cases reported
# and check it against SITES, the module's failure sites in the order of its
# chief source: each site that Python can reach is reported, under a native
# line of its own, the lines rising in that order.
#
# Some sites fail only when the interpreter runs out of memory or cannot fail
# at all; SITES gives the reason for each.
import collections
import os
import re
import sys

import pytest
from _pytest.monkeypatch import MonkeyPatch

from conftest import (
    ROOT, SETTINGS_MODULE, SOURCE_FILE, raised_by, trendchart_module, version_check_build)
from isolated import BUILD, run_script
from shared import FUNCTIONS, TEST_LOG, TRAIN_LOG, Value, fresh
from stand_ins import (
    FakeArray, FakeAxes, FakeColumn, FakeFigure, FakeLogName, FakeOs, FakeOsPath, FakePandas,
    FakePyplot, FakeSample, FakeTable, Scale, Script, Steps, Truth)
from versions import PY2, builtins, forget_exception, py2_only

# The chief source, which holds every failure site of the module.
NATIVE_SOURCE = 'src/trendchart/trendchart.cpp'
INIT = 'init log.trendchart'
TRAIN_READER = FUNCTIONS['get_train_data'].entry
TEST_READER = FUNCTIONS['get_test_data'].entry
REPORT = FUNCTIONS['show_logs'].entry
# Globals the fakes replace or remove; none may come from the builtins.
GLOBALS = ('pd', 'plt', 'os', 'get_train_data', 'get_test_data')


# --- the sites ------------------------------------------------------------------

class Site(collections.namedtuple('Site', 'function statement nth')):
    """A failure site: the `nth` (from 1) failure statement FAIL(`statement`)
    in the definition of `function`."""


def init_site(statement, nth):
    return Site('inittrendchart', statement, nth)


def binding_site(nth):
    return Site('bind_and_run', 'f.first_line', nth)


def reader_site(statement, nth):
    return Site('read_log', statement, nth)


def report_site(statement, nth):
    return Site('report', statement, nth)


def os_path_site(nth):
    """The report's os.path steps, shared by the statements that ask os.path."""
    return Site('os_path_function', 'statement_line', nth)


EXHAUSTION = 'memory exhaustion only'
# Every failure site, in the order of the chief source; for a site that no
# Python code can make fail, the reason.
SITES = [
    (init_site(1, 1), None),  # the version check
    (init_site(1, 2), "the interpreter's shared empty tuple, made at its start"),
    (init_site(1, 3), "the interpreter's shared empty string"),
    (init_site(1, 4), 'the type is ready after the first run; readying it only allocates'),
    (init_site(1, 5), None),  # the module made
    (init_site(1, 6), 'a new module always has its dictionary'),
    (init_site(1, 7), None),  # the builtins module taken
    (init_site(1, 8), None),  # the settings module taken
    (init_site(1, 9), None),  # __builtins__ set
    (init_site(1, 10), EXHAUSTION),
    (init_site(1, 11), 'the hash of a byte string cannot fail'),
    (init_site(1, 12), "1, 10, 111, 211 and 212 are the interpreter's cached small integers"),
    (init_site(1, 13), EXHAUSTION),
    (init_site('f.first_line', 1), EXHAUSTION + ' (well-formed arguments)'),
    (init_site('f.first_line', 2), EXHAUSTION),
    (init_site(1, 14), None),  # import pandas
    (init_site(1, 15), None),  # bind pd
    (init_site(2, 1), EXHAUSTION),
    (init_site(2, 2), None),  # import matplotlib.pyplot
    (init_site(2, 3), None),  # bind plt
    (init_site(3, 1), None),  # import os
    (init_site(3, 2), None),  # bind os
    (init_site('f.first_line', 3), EXHAUSTION),
    (init_site('f.first_line', 4), None),  # bind each function
    (init_site(1, 16), EXHAUSTION),
    (init_site(1, 17), None),  # bind __test__
    (binding_site(1), None),  # wrong count
    (binding_site(2), None),  # a required parameter missing
    (binding_site(3), None),  # an unexpected keyword
    (reader_site('log.read_line', 1), None),  # pd
    (reader_site('log.read_line', 2), None),  # read_csv
    (reader_site('log.read_line', 3), EXHAUSTION),
    (reader_site('log.read_line', 4), None),  # read_csv()
    (reader_site('line', 1), None),  # pd
    (reader_site('line', 2), None),  # to_numeric
    (reader_site('line', 3), None),  # the column
    (reader_site('line', 4), None),  # values
    (reader_site('line', 5), EXHAUSTION),
    (reader_site('line', 6), None),  # the sample
    (reader_site('line', 7), None),  # to_numeric()
    (reader_site('log.result_line', 1), EXHAUSTION),
    (os_path_site(1), None),  # os
    (os_path_site(2), None),  # os.path
    (os_path_site(3), None),  # the function of os.path
    (report_site(22, 1), None),
    (report_site(22, 2), None),
    (report_site(22, 3), None),
    (report_site(23, 1), None),
    (report_site(23, 2), None),
    (report_site(25, 1), None),
    (report_site(25, 2), None),
    (report_site(25, 3), None),
    (report_site(27, 1), None),
    (report_site(27, 2), None),
    (report_site(28, 1), None),
    (report_site(28, 2), None),
    (report_site(28, 3), None),
    (report_site('panel->line', 1), None),
    (report_site('panel->line', 2), None),
    (report_site('panel->title_line', 1), None),
    (report_site('panel->title_line', 2),
     "format of a byte-string constant: attributes of the built-in str cannot be changed"),
    (report_site('panel->title_line', 3), None),
    (report_site('panel->title_line', 4), None),
    (report_site('curve->line', 1), None),
    (report_site('curve->line', 2), None),
    (report_site('panel->legend_line', 1), None),
    (report_site('panel->legend_line', 2), None),
    (report_site(53, 1), None),
    (report_site(53, 2), None),
    (report_site(53, 3), None),
    (report_site(54, 1), None),
    (report_site(54, 2), None),
    (report_site(54, 3), None),
    (report_site(54, 4), None),
]

# "NAME (FILE:LINE)": a traceback entry's name with its native line shown.
ANNOTATED = re.compile(r'^(?P<name>.*) \((?P<file>[^()]+):(?P<line>\d+)\)$')


def native(entry_name):
    """(name, native file, native line) of an annotated entry name; a name
    without them gives (name, None, None)."""
    found = ANNOTATED.match(entry_name)
    if not found:
        return entry_name, None, None
    return found.group('name'), found.group('file'), int(found.group('line'))


# --- worlds: the fakes of one path, reusable call after call -------------------

class World(object):
    """Binds its fakes in the module namespace, removes the globals it is told
    to, and calls one module function."""

    function = None

    def __init__(self, trendchart, fail=None, after=None, remove=(), remove_after=None):
        self.trendchart = trendchart
        hooks = dict((when, self._remover(name)) for when, name in (remove_after or {}).items())
        hooks.update(after or {})
        self.script = Script(fail, hooks)
        self.remove = tuple(remove)
        self.fakes = {}
        self.args, self.kwargs = (), {}
        self.target = None

    def _remover(self, name):
        namespace = self.trendchart.__dict__
        return lambda: namespace.pop(name, None)

    def install(self):
        namespace = self.trendchart.__dict__
        namespace.update(self.fakes)
        for name in self.remove:
            namespace.pop(name, None)
        self.script.reset()

    def call(self):
        # The module's own function, whatever the fakes bind under its name;
        # no keyword dictionary at all when there are no keywords.
        target = self.target or getattr(self.trendchart, self.function)
        if self.kwargs:
            return target(*self.args, **self.kwargs)
        return target(*self.args)

    def returned(self):
        """The objects that the fakes hand to the module."""
        return []


class ReaderWorld(World):
    def __init__(self, trendchart, reader, **kwargs):
        super(ReaderWorld, self).__init__(trendchart, **kwargs)
        self.function = reader.name
        script = self.script
        self.converted = [Value(column) for column in reader.used]
        self.samples = [FakeSample(c) for c in self.converted]
        self.arrays = [FakeArray(script, s) for s in self.samples]
        self.columns = [FakeColumn(script, a) for a in self.arrays]
        self.table = FakeTable(script, dict(zip(reader.used, self.columns)))
        self.fakes = {'pd': FakePandas(script, self.table)}
        self.args = (fresh('a.log'), Value('scale'))

    def returned(self):
        return ([self.table] + self.columns + self.arrays + self.samples + self.converted
                + list(self.fakes.values()))


class ReportWorld(World):
    function = 'show_logs'

    def __init__(self, trendchart, two_panels=True, **kwargs):
        super(ReportWorld, self).__init__(trendchart, **kwargs)
        script = self.script
        self.train_values = [Value('train %d' % i) for i in range(5)]
        self.test_values = [Value('test %d' % i) for i in range(3)]
        self.train_result = Steps(script, 'train.iter', self.train_values)
        self.test_result = Steps(script, 'test.iter', self.test_values)
        self.log_dir, self.log_name = fresh('runs'), FakeLogName(script, fresh('train.log'))
        self.parts = Steps(script, 'split.iter', (self.log_dir, self.log_name))
        self.found = Truth(script, two_panels)
        self.panels = dict((position, FakeAxes(script)) for position in (111, 211, 212))
        self.figure = FakeFigure(script, self.panels)
        self.os_path = FakeOsPath(script, self.parts, self.found)

        def get_train_data(log_file, scale):
            script('train')
            return self.train_result

        def get_test_data(log_file, scale):
            script('test')
            return self.test_result

        self.fakes = {'os': FakeOs(script, self.os_path), 'plt': FakePyplot(script, self.figure),
                      'get_train_data': get_train_data, 'get_test_data': get_test_data}
        self.args = (fresh('runs/train.log'), fresh('runs/test.log'), Scale(script))

    def returned(self):
        return (self.train_values + self.test_values + list(self.panels.values()) + [
            self.train_result, self.test_result, self.log_dir, self.log_name, self.parts,
            self.found, self.figure, self.os_path] + list(self.fakes.values()))


class BindingWorld(World):
    """A call whose arguments do not fit; the body must not run."""

    def __init__(self, trendchart, function, args, kwargs):
        super(BindingWorld, self).__init__(trendchart)
        self.function = function
        self.target = getattr(trendchart, function)
        script = self.script
        values = [Value(i) for i in range(5)]
        self.train_result = Steps(script, 'train.iter', values)
        self.fakes = {'pd': FakePandas(script, FakeTable(script, {})),
                      'get_train_data': lambda *a: script('train') or self.train_result}
        self.args, self.kwargs = args, kwargs


# --- the table -----------------------------------------------------------------

Case = collections.namedtuple('Case', 'id site line name make expect')
# make(trendchart) -> World; expect: None for the world's own exception, else
# (type, message) of the exception that the module itself raises.


def name_error(name):
    return (NameError, "name '%s' is not defined" % name)


def binding_cases():
    cases = []
    for function, (parameters, required, line, name) in sorted(FUNCTIONS.items()):
        qualifier = 'exactly' if len(parameters) == required else 'at least'
        cases += [
            Case('%s-count' % function, binding_site(1),
                 line, name,
                 lambda t, f=function: BindingWorld(t, f, ('a',), {}),
                 (TypeError, '%s() takes %s %d positional arguments (1 given)'
                  % (function, qualifier, required))),
            Case('%s-missing-second' % function,
                 binding_site(2), line, name,
                 lambda t, f=function, first=('log_file' if function != 'show_logs'
                                              else 'train_log'):
                 BindingWorld(t, f, (), {first: 'a'}),
                 (TypeError, '%s() takes %s %d positional arguments (1 given)'
                  % (function, qualifier, required))),
            Case('%s-keyword' % function,
                 binding_site(3), line, name,
                 lambda t, f=function: BindingWorld(t, f, ('a', 'b'), {'size': 3}),
                 (TypeError, "%s() got an unexpected keyword argument 'size'" % function)),
        ]
    return cases


COLUMN_SITES = [
    # (step that fails, nth FAIL(line)); a None step: `pd` is gone when
    # the column starts
    (None, 1),
    ('to_numeric', 2),
    ('item', 3),
    ('values', 4),
    ('slice', 6),
    ('convert', 7),
]


def reader_cases():
    cases = []
    for reader in (TRAIN_LOG, TEST_LOG):
        def make(reader=reader, **kwargs):
            return lambda t: ReaderWorld(t, reader, **kwargs)

        short = reader.name
        cases += [
            Case('%s-pd' % short, reader_site('log.read_line', 1), reader.read_line,
                 reader.entry, make(remove=['pd']), name_error('pd')),
            Case('%s-read_csv' % short, reader_site('log.read_line', 2),
                 reader.read_line, reader.entry, make(fail=('read_csv', 0)), None),
            Case('%s-read' % short, reader_site('log.read_line', 4),
                 reader.read_line, reader.entry, make(fail=('read', 0)), None),
        ]
        for index, column in enumerate(reader.used):
            line = reader.read_line + 1 + index
            for step, nth in COLUMN_SITES:
                if step is None:
                    before = ('read', 0) if index == 0 else ('convert', index - 1)
                    world, expect = make(remove_after={before: 'pd'}), name_error('pd')
                else:
                    world, expect = make(fail=(step, index)), None
                cases.append(Case('%s-%s-%s' % (short, column, step or 'pd'), reader_site('line', nth),
                                  line, reader.entry, world, expect))
    return cases


# The panels and curves of the report: the statement line of each occurrence
# of a step, in the order the report takes them.
PANEL_LINES = {
    'two panels': {'panel': [31, 40], 'title': [32, 41], 'curve': [33, 34, 37, 42],
                   'legend': [38]},
    'one panel': {'panel': [45], 'title': [46], 'curve': [47, 48], 'legend': [51]},
}
PANEL_SITES = [
    # (part, step, site)
    ('panel', 'add_subplot', ('panel->line', 1)),
    ('panel', 'add_subplot()', ('panel->line', 2)),
    ('title', 'set_title', ('panel->title_line', 1)),
    ('title', 'format', ('panel->title_line', 3)),
    ('title', 'set_title()', ('panel->title_line', 4)),
    ('curve', 'plot', ('curve->line', 1)),
    ('curve', 'plot()', ('curve->line', 2)),
    ('legend', 'legend', ('panel->legend_line', 1)),
    ('legend', 'legend()', ('panel->legend_line', 2)),
]
# The last drawing step of each layout; pyplot is looked up again after it.
LAST_DRAWN = {'two panels': ('plot()', 3), 'one panel': ('legend()', 0)}

REPORT_STEPS = [
    # (id, site, line, world arguments, expected)
    ('get_train_data', report_site(22, 1), 22, {'remove': ['get_train_data']},
     name_error('get_train_data')),
    ('train call', report_site(22, 2), 22, {'fail': ('train', 0)}, None),
    ('train unpack', report_site(22, 3), 22, {'fail': ('train.iter', 0)}, None),
    ('os at 23', os_path_site(1), 23, {'remove': ['os']}, name_error('os')),
    ('path at 23', os_path_site(2), 23, {'fail': ('os.path', 0)}, None),
    ('split', os_path_site(3), 23, {'fail': ('path.split', 0)}, None),
    ('split call', report_site(23, 1), 23, {'fail': ('split()', 0)}, None),
    ('split unpack', report_site(23, 2), 23, {'fail': ('split.iter', 0)}, None),
    ('plt at 25', report_site(25, 1), 25, {'remove': ['plt']}, name_error('plt')),
    ('figure', report_site(25, 2), 25, {'fail': ('figure', 0)}, None),
    ('figure call', report_site(25, 3), 25, {'fail': ('figure()', 0)}, None),
    ('os at 27', os_path_site(1), 27, {'remove_after': {('figure()', 0): 'os'}},
     name_error('os')),
    ('path at 27', os_path_site(2), 27, {'fail': ('os.path', 1)}, None),
    ('exists', os_path_site(3), 27, {'fail': ('path.exists', 0)}, None),
    ('exists call', report_site(27, 1), 27, {'fail': ('exists()', 0)}, None),
    ('truth test', report_site(27, 2), 27, {'fail': ('truth', 0)}, None),
    ('get_test_data', report_site(28, 1), 28, {'remove': ['get_test_data']},
     name_error('get_test_data')),
    ('test call', report_site(28, 2), 28, {'fail': ('test', 0)}, None),
    ('test unpack', report_site(28, 3), 28, {'fail': ('test.iter', 0)}, None),
    ('show', report_site(53, 2), 53, {'fail': ('show', 0)}, None),
    ('show call', report_site(53, 3), 53, {'fail': ('show()', 0)}, None),
    ('savefig', report_site(54, 1), 54, {'fail': ('savefig', 0)}, None),
    ('os at 54', os_path_site(1), 54, {'remove_after': {('show()', 0): 'os'}},
     name_error('os')),
    ('path at 54', os_path_site(2), 54, {'fail': ('os.path', 2)}, None),
    ('join', os_path_site(3), 54, {'fail': ('path.join', 0)}, None),
    ('adding .jpg', report_site(54, 2), 54, {'fail': ('add', 0)}, None),
    ('join call', report_site(54, 3), 54, {'fail': ('join()', 0)}, None),
    ('savefig call', report_site(54, 4), 54, {'fail': ('savefig()', 0)}, None),
]


def report_cases():
    def make(two_panels=True, **kwargs):
        return lambda t: ReportWorld(t, two_panels, **kwargs)

    cases = [Case(case_id, site, line, REPORT, make(**kwargs), expect)
             for case_id, site, line, kwargs, expect in REPORT_STEPS]
    for layout, lines in sorted(PANEL_LINES.items()):
        two = layout == 'two panels'
        cases.append(Case('plt at 53, %s' % layout, report_site(53, 1), 53, REPORT,
                          make(two, remove_after={LAST_DRAWN[layout]: 'plt'}), name_error('plt')))
        for part, step, site in PANEL_SITES:
            for occurrence, line in enumerate(lines[part]):
                cases.append(Case('%s at %d' % (step, line), report_site(*site), line, REPORT,
                                  make(two, fail=(step, occurrence)), None))
    return cases


IN_PROCESS_CASES = binding_cases() + reader_cases() + report_cases()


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

# --- fixtures ------------------------------------------------------------------

def make_run_dir(directory, monkeypatch):
    """`directory` made the current one, holding the two logs that the fakes
    name, with none of GLOBALS among the builtins."""
    monkeypatch.chdir(directory)
    for name in GLOBALS:
        monkeypatch.delattr(builtins, name, raising=False)
    directory.mkdir('runs')
    for name in ('train.log', 'test.log'):
        directory.join('runs', name).write('')
    return directory


@pytest.fixture
def run_dir(tmpdir, monkeypatch):
    """The current directory, holding the two logs that the fakes name."""
    return make_run_dir(tmpdir, monkeypatch)


def files_in(directory):
    return sorted(os.path.relpath(os.path.join(root, name), str(directory))
                  for root, _, names in os.walk(str(directory)) for name in names)


# --- the tests -------------------------------------------------------------------

@pytest.mark.parametrize('case', IN_PROCESS_CASES, ids=[case.id for case in IN_PROCESS_CASES])
def test_each_failure_site_passes_on_its_exception_with_one_entry(trendchart, switch, run_dir,
                                                                  case):
    world = case.make(trendchart)
    for shown in (False, True):
        switch(shown)
        world.install()
        error, entries = raised_by(world.call)
        if case.expect is None:
            assert error is world.script.error
            # nothing ran after the failing step
            assert world.script.last == world.script.fail_step
        else:
            assert (type(error), str(error)) == case.expect
        if shown:
            assert [(line, native(name)[:2]) for line, name in entries] == \
                [(case.line, (case.name, NATIVE_SOURCE))]
        else:
            assert entries == [(case.line, case.name)]
        assert files_in(run_dir) == ['runs/test.log', 'runs/train.log']
        forget_exception(error)  # the same exception object is raised again next time
    if isinstance(world, BindingWorld):
        assert world.script.last is None  # the body never ran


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


def test_annotated_entries_of_a_shared_site_keep_each_statement_line(trendchart, switch, run_dir):
    # One native site serves the columns at lines 7 to 11; with native lines
    # shown, each failure must still name its own statement.
    switch(True)
    lines = []
    for index in range(3):
        world = ReaderWorld(trendchart, TRAIN_LOG, fail=('convert', index))
        world.install()
        _, entries = raised_by(world.call)
        lines.append(entries[-1][0])
    assert lines == [7, 8, 9]


# --- the native lines that the cases report ----------------------------------------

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
