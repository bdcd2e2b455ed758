# Recursion through the module's calls: a reader entered again from its own to_numeric, and
# an unbounded recursion through a reader, through the module's functions alone and through
# a builtin of one argument, each ending in the interpreter's recursion error with the
# recursion budget as it was and the module reading as ever afterwards.
import sys

import pytest

from call_worlds import REPORT, TRAIN_READER
from conftest import SOURCE_FILE, module_entries
from isolated import QUICK_IMPORT, run_script
from shared import TRAIN_LOG, Holder, Rows, Value, fresh, reachable_depth
from versions import PY2


def recursive_pandas(to_numeric):
    """pandas whose read_csv gives one table of the train log's used columns."""
    samples = [Value(c) for c in TRAIN_LOG.used]
    table = dict((c, Holder(c, values=Rows(s))) for c, s in zip(TRAIN_LOG.used, samples))
    return Holder('pd', read_csv=lambda source, names: table, to_numeric=to_numeric), samples


def test_reader_entered_again_from_its_own_to_numeric(trendchart):
    log_file, scale = fresh('runs/train.log'), Value('scale')
    depth, seen = [0], []

    def to_numeric(sample):
        seen.append((depth[0], sample))
        if sample is samples[0] and depth[0] < 3:
            depth[0] += 1
            try:
                return trendchart.get_train_data(log_file, scale)
            finally:
                depth[0] -= 1
        return sample

    trendchart.pd, samples = recursive_pandas(to_numeric)
    result = trendchart.get_train_data(log_file, scale)
    expected = tuple(samples)
    for _ in range(3):
        expected = (expected,) + tuple(samples[1:])

    def assert_nested(got, want):
        if type(want) is tuple:
            assert type(got) is tuple and len(got) == len(want)
            for g, w in zip(got, want):
                assert_nested(g, w)
        else:
            assert got is want

    assert_nested(result, expected)
    order = [(level, samples[0]) for level in range(4)]
    for level in (3, 2, 1, 0):
        order += [(level, s) for s in samples[1:]]
    assert len(seen) == len(order)
    assert all(a[0] == b[0] and a[1] is b[1] for a, b in zip(seen, order))


def test_unbounded_recursion_through_the_reader_raises_runtime_error(trendchart):
    log_file, scale = fresh('runs/train.log'), Value('scale')

    def to_numeric(sample):
        return trendchart.get_train_data(log_file, scale)

    trendchart.pd, _ = recursive_pandas(to_numeric)
    depth = reachable_depth()
    try:
        trendchart.get_train_data(log_file, scale)
    except RuntimeError as caught:
        error, entries = caught, module_entries(sys.exc_info()[2])
    else:
        pytest.fail('no RuntimeError')
    assert reachable_depth() == depth
    assert str(error).startswith('maximum recursion depth exceeded')
    # One entry per level, each at the first column; the innermost level may
    # have stopped at read_csv or at to_numeric.
    assert len(entries) > 50
    assert set(entries[:-1]) == set([(7, TRAIN_READER)])
    assert entries[-1] in [(6, TRAIN_READER), (7, TRAIN_READER)]
    # and the module reads as ever afterwards
    trendchart.pd, samples = recursive_pandas(lambda sample: sample)
    result = trendchart.get_train_data(log_file, scale)
    assert all(r is s for r, s in zip(result, samples)) and len(result) == len(samples)


# The report calling itself as get_train_data: a recursion through the
# module's own functions alone, with no Python frame in between. Run in a
# fresh interpreter, so that a crash fails this test alone.
NATIVE_RECURSION = QUICK_IMPORT + r'''
import json, traceback
from shared import reachable_depth

module.get_train_data = module.show_logs
before = reachable_depth()
try:
    module.show_logs('runs/train.log', 'runs/test.log', 1)
except Exception as error:
    entries = [(line, name) for file_name, line, name, _ in
               traceback.extract_tb(sys.exc_info()[2]) if file_name == sys.argv[2]]
    outcome = {'type': type(error).__name__, 'message': str(error),
               'entries': sorted(set(entries)), 'count': len(entries)}
else:
    outcome = {'type': None}
outcome['depth'] = [before, reachable_depth()]
with open(sys.argv[1], 'w') as result:
    json.dump(outcome, result)
'''


def test_recursion_through_module_functions_alone_raises_runtime_error(tmpdir):
    outcome = run_script(tmpdir, NATIVE_RECURSION, SOURCE_FILE)
    assert outcome['type'] == ('RuntimeError' if PY2 else 'RecursionError'), outcome
    assert outcome['message'].startswith('maximum recursion depth exceeded')
    assert outcome['entries'] == [[22, REPORT]]
    assert outcome['count'] > 50
    assert outcome['depth'][0] == outcome['depth'][1]


# A builtin of one argument that runs Python code: the reader's to_numeric is the item lookup of
# a dict whose __missing__ reads again. The module calls that builtin itself (on 2.7, and from
# 3.11 within its own count of the recursion budget), at every level. Fresh interpreter: a crash
# fails this test alone.
BUILTIN_RECURSION = QUICK_IMPORT + r'''
import json
from shared import reachable_depth


class Again(dict):
    def __missing__(self, sample):
        return module.get_test_data('test.log', 1)


class Column(object):
    values = (0, 1, 2)


column = Column()
table = {'iters': column, 'accuracy': column, 'loss': column}
module.pd = types.ModuleType('pd')
module.pd.read_csv = lambda log_file, names: table
module.pd.to_numeric = Again().__getitem__
before = reachable_depth()
try:
    module.get_test_data('test.log', 1)
except Exception as error:
    outcome = {'type': type(error).__name__, 'message': str(error)}
else:
    outcome = {'type': None}
module.pd.to_numeric = len
outcome['afterwards'] = list(module.get_test_data('test.log', 1))
outcome['depth'] = [before, reachable_depth()]
with open(sys.argv[1], 'w') as result:
    json.dump(outcome, result)
'''


def test_recursion_through_a_builtin_of_one_argument_raises_recursion_error(tmpdir):
    outcome = run_script(tmpdir, BUILTIN_RECURSION)
    assert outcome['type'] == ('RuntimeError' if PY2 else 'RecursionError'), outcome
    assert outcome['message'].startswith('maximum recursion depth exceeded')
    assert outcome['afterwards'] == [2, 2, 2]
    assert outcome['depth'][0] == outcome['depth'][1]
