# No reference kept, on any path: every failure path of the failure-site
# table, the successful calls and every kind of binding failure run 2,000
# times, after a warm-up, and afterwards the arguments, the objects that the
# fakes handed to the module, the exception objects that they raised and the
# module's own constants have the reference counts they had before, and the
# cycle collector tracks no more objects than before.
#
# TRENDCHART_REFERENCE_CALLS changes the number of calls (the memory checker's
# run makes fewer).
import array
import gc
import os
import sys

import pytest

from conftest import SETTINGS_MODULE
from failure_sites import run_dir  # noqa: F401 (a fixture)
from failure_worlds import IN_PROCESS_CASES, BindingWorld, ReaderWorld, ReportWorld
from shared import TEST_LOG, TRAIN_LOG, Value, module_names
from stand_ins import FakeArray, FakeColumn, FakePandas, FakeSample, FakeTable
from versions import forget_exception, intern

CALLS = int(os.environ.get('TRENDCHART_REFERENCE_CALLS', '2000'))
WARM_UP = 5


def constants_seen(trendchart):
    """The module's constants that Python can get hold of: its names, the file
    name of its code descriptions, the shared 10 of the defaults, and what a
    full report hands to the fakes (the integers 1, 111, 211, 212, the label
    "test loss", "best", ".jpg"). Leaves the traceback switch set to False."""
    found = module_names(trendchart, sys.modules[SETTINGS_MODULE])
    # Fetched from the module's own title texts, where no stand-in sees it.
    found.append(intern('format'))
    found += [trendchart.get_train_data.__code__.co_filename,
              trendchart.show_logs.__defaults__[0]]
    for two_panels in (True, False):
        world = ModuleReadersWorld(trendchart, two_panels)
        world.script.seen = []
        world.install()
        world.call()
        found += [value for value in world.script.seen if value is not None]
    assert 'test loss' in found and '.jpg' in found and 211 in found and 1 in found
    unique = {}
    for value in found:
        unique[id(value)] = value
    return list(unique.values())


class ModuleReadersWorld(ReportWorld):
    """The report reaching the module's own readers, which read a fake pd."""

    def __init__(self, trendchart, two_panels=True, **kwargs):
        super(ModuleReadersWorld, self).__init__(trendchart, two_panels, **kwargs)
        script = self.script
        used = sorted(set(TRAIN_LOG.used + TEST_LOG.used))
        self.converted = [Value(column) for column in used]
        self.samples = [FakeSample(value) for value in self.converted]
        self.arrays = [FakeArray(script, sample) for sample in self.samples]
        self.columns = [FakeColumn(script, array) for array in self.arrays]
        self.table = FakeTable(script, dict(zip(used, self.columns)))
        del self.fakes['get_train_data'], self.fakes['get_test_data']
        self.fakes['pd'] = FakePandas(script, self.table)

    def returned(self):
        return (super(ModuleReadersWorld, self).returned() + [self.table] + self.columns
                + self.arrays + self.samples + self.converted)


class Alternating(object):
    """Several worlds called one after the other, as one path."""

    def __init__(self, worlds):
        self.worlds = worlds

    def call(self):
        for world in self.worlds:
            world.install()
            try:
                world.call()
            except Exception as caught:
                forget_exception(caught)

    def install(self):
        pass

    def watched(self):
        return [obj for world in self.worlds for obj in watched(world)]


def watched(world):
    if isinstance(world, Alternating):
        return world.watched()
    arguments = list(world.args) + list(world.kwargs) + list(world.kwargs.values())
    return arguments + world.returned() + [world.script.error]


def binding(function, args, kwargs):
    return lambda t: BindingWorld(t, function, tuple(Value(a) for a in args), dict(
        (key, Value(value)) for key, value in kwargs.items()))


def successful(world_class, *args, **options):
    def make(t):
        world = world_class(t, *args)
        if options.get('default_scale'):
            world.args = world.args[:2]
        if options.get('keywords'):
            world.args, world.kwargs = (), dict(zip(options['keywords'], world.args))
        return world
    return make


PATHS = [(case.id, case.make, False) for case in IN_PROCESS_CASES] + [
    ('train reader', successful(ReaderWorld, TRAIN_LOG), False),
    ('test reader', successful(ReaderWorld, TEST_LOG), False),
    ('train reader by keyword',
     successful(ReaderWorld, TRAIN_LOG, keywords=('log_file', 'scale')),
     False),
    ('test reader by unicode keyword',
     successful(ReaderWorld, TEST_LOG, keywords=(u'log_file', u'scale')), False),
    ('report, two panels', successful(ReportWorld, True), False),
    ('report, one panel', successful(ReportWorld, False), False),
    ('report, default scale', successful(ReportWorld, True, default_scale=True), False),
    ('report by keyword',
     successful(ReportWorld, True, keywords=('train_log', 'test_log', 'scale')), False),
    ('report through the readers, two panels', successful(ModuleReadersWorld, True), False),
    ('report through the readers, one panel', successful(ModuleReadersWorld, False), False),
    ('reader failure through the report',
     lambda t: ModuleReadersWorld(t, True, fail=('convert', 7)), False),
    ('reader failure through the report, native lines',
     lambda t: ModuleReadersWorld(t, True, fail=('item', 2)), True),
    ('too many positional', binding('get_train_data', 'abc', {}), False),
    ('too many positional with keywords', binding('show_logs', 'abcd', {'scale': 1}), False),
    ('first parameter missing from keywords', binding('get_test_data', '', {'scale': 1}), False),
    ('show_logs without train_log', binding('show_logs', '', {'test_log': 1, 'scale': 2}),
     False),
    ('multiple values', binding('get_train_data', 'ab', {'log_file': 1}), False),
    ('multiple values of scale', binding('show_logs', 'abc', {'scale': 1}), False),
    ('keywords must be strings', binding('get_train_data', 'ab', {1: 2}), False),
    ('unicode multiple values', binding('get_train_data', 'ab', {u'scale': 1}), False),
    ('unicode unexpected', binding('get_test_data', 'ab', {u'size': 1}), False),
    ('unicode without a byte form', binding('get_train_data', 'ab', {u'\u20ac': 1}), False),
    # One native site serves the bindings of all three functions: with
    # native lines shown, each function's entry has a description of its own.
    ('bindings of the three functions, native lines',
     lambda t: Alternating([binding(name, '', {})(t) for name in
                            ('get_train_data', 'get_test_data', 'show_logs')]), True),
]


def call_many(world, times):
    failures = 0
    for _ in range(times):
        world.install()
        try:
            world.call()
        except Exception as caught:
            failures += 1
            forget_exception(caught)
    return failures


@pytest.mark.parametrize('make, shown', [(make, shown) for _, make, shown in PATHS],
                         ids=[path_id for path_id, _, _ in PATHS])
def test_no_reference_kept_after_many_calls(trendchart, switch, run_dir, no_automatic_gc,
                                            make, shown):
    constants = constants_seen(trendchart)
    switch(shown)
    world = make(trendchart)
    for fake in (world.worlds if isinstance(world, Alternating) else [world]):
        if isinstance(fake, ReportWorld):
            fake.figure.writes = False  # 2,000 files only cost time
    objects = watched(world) + constants
    warm_failures = call_many(world, WARM_UP)
    assert warm_failures in (0, WARM_UP)

    before, tracked_before = counted(objects)
    failures = call_many(world, CALLS)
    after, tracked_after = counted(objects)

    assert failures == (CALLS if warm_failures else 0)
    deltas = [(obj, a - b) for obj, a, b in zip(objects, after, before) if a != b]
    assert deltas == []
    # the first counts are an object that the collector tracks too, from 3.10 on
    assert tracked_after - tracked_before == int(gc.is_tracked(before))


@pytest.fixture
def no_automatic_gc():
    # With automatic collection off, everything the calls make stays in the
    # youngest generation, so collecting that one frees every cycle they left;
    # a full collection of the whole process for each path costs far more.
    gc.collect()
    gc.disable()
    yield
    gc.enable()


# The interpreter's type-attribute cache holds a reference to each name it
# caches, and a later lookup whose slot (chosen by addresses) collides lets go
# of it: emptied before each count, it holds none of the names counted.
clear_type_cache = getattr(sys, '_clear_internal_caches', None) or sys._clear_type_cache


def counted(objects):
    """Reference counts (kept in an array, which holds no int objects whose
    counts it would change) and the number of objects the collector tracks."""
    gc.collect(0)
    clear_type_cache()
    counts = array.array('l', (sys.getrefcount(obj) for obj in objects))
    return counts, len(gc.get_objects())
