# The failure-site cases that run in this process: the worlds of fakes that one path meets
# (a reader, the report, an argument binding that does not fit), reusable call after call,
# and the table of cases that make each reachable site of them fail in turn.
import collections

from failure_sites import REPORT, binding_site, os_path_site, reader_site, report_site
from shared import FUNCTIONS, TEST_LOG, TRAIN_LOG, Value, fresh
from stand_ins import (
    FakeArray, FakeAxes, FakeColumn, FakeFigure, FakeLogName, FakeOs, FakeOsPath, FakePandas,
    FakePyplot, FakeSample, FakeTable, Scale, Script, Steps, Truth)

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
