# Log readers: what they return for real and hand-made logs, how they call
# into pandas (checked with a fake bound as `pd`), and where their failures
# are reported.
import collections
import os

import numpy as np
import numpy.testing as npt
import pandas as pd
import pytest

from conftest import EXAMPLES, fixture_path, raised_by
from shared import TEST_LOG, TRAIN_LOG, Planted, Schema
from stand_ins import RecordingPandas
from versions import TextSource, builtins, forget_exception, intern, long_integer


# A log's schema and its fixtures: `cells` gives the text of the used cells of
# fixture row r, iters first.
Reader = collections.namedtuple('Reader', Schema._fields + ('cells', 'small', 'caption_only'))

TRAIN = Reader(
    *TRAIN_LOG,
    cells=(lambda r: '%d' % (100 * r), lambda r: '%d.1' % r,
           lambda r: '%d.2' % r, lambda r: '%d.3' % r, lambda r: '%d.4' % r),
    small='train_25.log', caption_only='train_caption_only.log')
TEST = Reader(
    *TEST_LOG,
    cells=(lambda r: '%d' % (1000 * r), lambda r: '0.%d5' % r,
           lambda r: '%d.5' % r),
    small='test_small.log', caption_only='test_caption_only.log')
READERS = [pytest.param(TRAIN, id='train'), pytest.param(TEST, id='test')]


def case_id(value):
    if isinstance(value, Reader):
        return value.name.split('_')[1]
    if isinstance(value, str):
        return os.path.basename(value)
    return None


def call(trendchart, reader, *args, **kwargs):
    return getattr(trendchart, reader.name)(*args, **kwargs)


def fixture_rows(reader, rows):
    """The used columns of the given fixture rows, as the design of the fixtures has them."""
    arrays = []
    for position, text in enumerate(reader.cells):
        if position == 0:
            arrays.append(np.array([int(text(r)) for r in rows], dtype=np.int64))
        else:
            arrays.append(np.array([float(text(r)) for r in rows], dtype=np.float64))
    return tuple(arrays)


def pandas_reads(reader, source, scale):
    """The reader's result computed with pandas itself."""
    table = pd.read_csv(source, names=list(reader.columns))
    return tuple(pd.to_numeric(table[column].values[slice(1, None, scale)])
                 for column in reader.used)


def assert_same_arrays(actual, expected):
    assert type(actual) is tuple
    assert len(actual) == len(expected)
    for got, want in zip(actual, expected):
        assert type(got) is np.ndarray
        assert got.dtype == want.dtype
        npt.assert_array_equal(got, want)   # NaN equals NaN here
    assert len(set(len(got) for got in actual)) <= 1


def assert_same_exception(actual, expected_call):
    try:
        expected_call()
    except Exception as expected:
        assert type(actual) is type(expected)
        assert actual.args == expected.args
        assert str(actual) == str(expected)
    else:
        pytest.fail('pandas itself did not raise')


# ---------------------------------------------------------------- fixtures

@pytest.mark.parametrize('reader, fixture, scale, rows', [
    (TRAIN, 'train_25.log', 1, range(1, 25)),
    (TRAIN, 'train_25.log', 10, [1, 11, 21]),
    (TRAIN, 'train_25.log', 3, range(1, 25, 3)),
    (TRAIN, 'train_25.log', 7, [1, 8, 15, 22]),
    (TRAIN, 'train_25.log', 23, [1, 24]),
    (TRAIN, 'train_25.log', 24, [1]),
    (TRAIN, 'train_25.log', 1000, [1]),
    (TRAIN, 'train_25.log', None, list(range(1, 25))),
    (TRAIN, 'train_25.log', -2, [1]),
    (TRAIN, 'train_25.log', -30, [1]),
    (TRAIN, 'train_25.log', long_integer(10), [1, 11, 21]),
    (TRAIN, 'train_25.log', np.int64(5), [1, 6, 11, 16, 21]),
    # text in tm/lr everywhere, and in cls_loss of row 5 and rpn_loss_bbox of
    # row 15, neither of which these scales sample
    (TRAIN, 'train_text_in_unused.log', 10, [1, 11, 21]),
    (TRAIN, 'train_text_in_unused.log', 3, range(1, 25, 3)),
    (TRAIN, 'train_text_in_unused.log', -2, [1]),
    (TEST, 'test_small.log', 1, range(1, 6)),
    (TEST, 'test_small.log', 10, [1]),
    (TEST, 'test_small.log', 2, [1, 3, 5]),
    (TEST, 'test_small.log', 4, [1, 5]),
    (TEST, 'test_small.log', None, range(1, 6)),
    (TEST, 'test_small.log', -2, [1]),
], ids=case_id)
def test_samples_fixture_rows(trendchart, reader, fixture, scale, rows):
    result = call(trendchart, reader, fixture_path(fixture), scale)
    assert_same_arrays(result, fixture_rows(reader, rows))
    assert len(result) == len(reader.used)


@pytest.mark.parametrize('reader', READERS)
@pytest.mark.parametrize('scale', [1, 10, None, 2])
def test_caption_only_log_gives_empty_arrays(trendchart, reader, scale):
    path = fixture_path(reader.caption_only)
    result = call(trendchart, reader, path, scale)
    assert len(result) == len(reader.used)
    assert all(type(array) is np.ndarray and len(array) == 0 for array in result)
    assert_same_arrays(result, pandas_reads(reader, path, scale))


@pytest.mark.parametrize('reader', READERS)
def test_log_without_caption_loses_its_first_record(trendchart, reader, tmpdir):
    with open(fixture_path(reader.small)) as source:
        records = source.readlines()[1:4]
    path = tmpdir.join('no_caption.log')
    path.write(''.join(records))
    result = call(trendchart, reader, str(path), 1)
    assert_same_arrays(result, fixture_rows(reader, [2, 3]))


@pytest.mark.parametrize('reader, fixture, scale, line', [
    (TRAIN, 'train_bad_cls_loss.log', 1, 9),
    (TRAIN, 'train_bad_cls_loss.log', 10, 9),
    (TRAIN, 'train_text_in_unused.log', 1, 9),     # 'oops' of row 5
    (TRAIN, 'train_text_in_unused.log', 2, 9),     # rows 1, 3, 5, ...
    (TRAIN, 'train_text_in_unused.log', 7, 11),    # 'skip' of row 15
    (TEST, 'test_bad_loss.log', 1, 18),
    (TEST, 'test_bad_loss.log', 3, 18),
    # -1 runs back from row 1 to the caption, which to_numeric refuses
    (TRAIN, 'train_25.log', -1, 7),
    (TEST, 'test_small.log', -1, 16),
    # steps the array refuses
    (TRAIN, 'train_25.log', 0, 7),
    (TEST, 'test_small.log', 0, 16),
    (TRAIN, 'train_25.log', 'x', 7),
    (TEST, 'test_small.log', 'x', 16),
    (TRAIN, 'train_25.log', 2.5, 7),
    (TEST, 'test_small.log', 2.0, 16),
], ids=case_id)
def test_failure_of_a_column_is_pandas_own(trendchart, reader, fixture, scale, line):
    path = fixture_path(fixture)
    error, entries = raised_by(getattr(trendchart, reader.name), path, scale)
    assert_same_exception(error, lambda: pandas_reads(reader, path, scale))
    assert entries == [(line, reader.entry)]


@pytest.mark.parametrize('reader', READERS)
@pytest.mark.parametrize('args, kwargs', [
    ((), {'log_file': 'PATH', 'scale': 3}),
    ((), {'scale': 3, 'log_file': 'PATH'}),
    (('PATH',), {'scale': 3}),
    ((), {u'log_file': 'PATH', u'scale': 3}),
])
def test_keywords_give_the_positional_result(trendchart, reader, args, kwargs):
    path = fixture_path(reader.small)
    args = tuple(path if a == 'PATH' else a for a in args)
    kwargs = dict((k, path if v == 'PATH' else v) for k, v in kwargs.items())
    assert_same_arrays(call(trendchart, reader, *args, **kwargs),
                       call(trendchart, reader, path, 3))


@pytest.mark.parametrize('reader', READERS)
def test_any_source_that_read_csv_takes(trendchart, reader):
    path = fixture_path(reader.small)
    with open(path) as text:
        source = TextSource(text.read())
    assert_same_arrays(call(trendchart, reader, source, 2),
                       call(trendchart, reader, path, 2))


@pytest.mark.parametrize('reader', READERS)
def test_reads_the_log_again_at_each_call(trendchart, reader, tmpdir):
    with open(fixture_path(reader.small)) as source:
        lines = source.readlines()
    path = tmpdir.join('growing.log')
    path.write(''.join(lines[:3]))
    assert len(call(trendchart, reader, str(path), 1)[0]) == 2
    path.write(''.join(lines[:5]))
    assert_same_arrays(call(trendchart, reader, str(path), 1),
                       fixture_rows(reader, range(1, 5)))


# ------------------------------------------------------------ unreadable logs

def unreadable(kind, tmpdir):
    if kind == 'missing':
        return str(tmpdir.join('no_such.log'))
    if kind == 'directory':
        return str(tmpdir)
    if kind == 'open quote':
        path = tmpdir.join('open_quote.log')
        path.write('NumIters,Seconds\n100,10.25\n200,"20.25\n')
        return str(path)
    raise AssertionError(kind)


@pytest.mark.parametrize('reader', READERS)
@pytest.mark.parametrize('kind', ['missing', 'directory', 'open quote'])
@pytest.mark.parametrize('scale', [10, 0, 'x'])   # the log is read before scale is used
def test_unreadable_log_fails_in_read_csv(trendchart, reader, kind, scale, tmpdir):
    path = unreadable(kind, tmpdir)
    error, entries = raised_by(getattr(trendchart, reader.name), path, scale)
    assert_same_exception(error, lambda: pd.read_csv(path, names=list(reader.columns)))
    assert entries == [(reader.read_line, reader.entry)]


@pytest.mark.parametrize('reader', READERS)
def test_empty_file_reads_as_pandas_reads_it(trendchart, reader, tmpdir):
    # read_csv, given names, takes an empty file as a table without rows
    path = tmpdir.join('empty.log')
    path.write('')
    result = call(trendchart, reader, str(path), 10)
    assert all(len(array) == 0 for array in result)
    assert_same_arrays(result, pandas_reads(reader, str(path), 10))


@pytest.mark.parametrize('reader', READERS)
def test_zero_scale_fails_after_the_log_is_read(trendchart, reader, tmpdir):
    path = tmpdir.join('empty.log')
    path.write('')
    error, entries = raised_by(getattr(trendchart, reader.name), str(path), 0)
    assert (type(error), str(error)) == (ValueError, 'slice step cannot be zero')
    assert entries == [(reader.read_line + 1, reader.entry)]


# ---------------------------------------------------------------- real logs

REAL = fixture_path('real')


@pytest.mark.parametrize('reader, directory, name, scale', [
    (TRAIN, REAL, 'detector-b.train.csv', 1),
    (TRAIN, REAL, 'detector-b.train.csv', 10),
    (TRAIN, REAL, 'detector-b.train.csv', 37),
    (TEST, REAL, 'classifier-a.test.csv', 1),
    (TEST, REAL, 'classifier-a.test.csv', 10),
    (TEST, REAL, 'classifier-a.orig-parse_log.test', 1),   # \r\r\n line ends
    (TEST, REAL, 'classifier-a.orig-parse_log.test', 7),
    (TRAIN, EXAMPLES, 'train.log', 1),
    (TRAIN, EXAMPLES, 'train.log', 10),
    (TEST, EXAMPLES, 'test.log', 1),
    (TEST, EXAMPLES, 'test.log', 3),
], ids=case_id)
def test_real_logs_read_as_pandas_reads_them(trendchart, reader, directory, name, scale):
    path = os.path.join(directory, name)
    result = call(trendchart, reader, path, scale)
    assert_same_arrays(result, pandas_reads(reader, path, scale))
    assert len(result[0]) > 0


def test_nan_cells_of_a_real_log_come_through(trendchart):
    result = trendchart.get_train_data(fixture_path('real', 'detector-b.train.csv'), 1)
    assert len(result[0]) == 6456
    assert np.isnan(result[4]).sum() == 4
    assert list(result[0][np.isnan(result[4])]) == [36580, 67220, 91200, 107700]


# ------------------------------------------------------ fakes bound as `pd`

COLUMN_STEPS = ('to_numeric', 'item', 'values', 'slice', 'call')


def expected_steps(reader):
    steps = [('read_csv', None), ('read', None)]
    for column in reader.used:
        steps += [('to_numeric', None), ('item', column), ('values', column),
                  ('slice', column), ('call', column)]
    return steps


def steps_of(fake):
    out = []
    for event in fake.events:
        if event[0] in ('item', 'values', 'slice'):
            out.append((event[0], event[1]))
        elif event[0] == 'call':
            out.append(('call', event[1][0].column))
        else:
            out.append((event[0], None))
    return out


def bind_pd(trendchart, fake):
    trendchart.__dict__['pd'] = fake
    return fake


@pytest.mark.parametrize('reader', READERS)
def test_calls_into_pandas(trendchart, reader):
    fake = bind_pd(trendchart, RecordingPandas())
    source, scale = object(), object()
    result = call(trendchart, reader, source, scale)

    assert steps_of(fake) == expected_steps(reader)
    events = fake.events
    _, args, kwargs = events[1]
    assert len(args) == 1 and args[0] is source
    assert list(kwargs) == ['names']
    names = kwargs['names']
    assert type(names) is list and names == list(reader.columns)
    assert all(type(name) is str and intern(name) is name for name in names)

    for index, column in enumerate(reader.used):
        _, key = events[2 + 5 * index + 1]
        assert key is names[reader.columns.index(column)]
        _, _, piece = events[2 + 5 * index + 3]
        assert type(piece) is slice
        assert type(piece.start) is int and piece.start == 1
        assert piece.stop is None and piece.step is scale
        _, args, kwargs = events[2 + 5 * index + 4]
        assert len(args) == 1 and args[0] is fake.samples[index]
        assert kwargs == {}

    assert type(result) is tuple and len(result) == len(reader.used)
    assert all(got is want for got, want in zip(result, fake.converted))
    assert [c.column for c in result] == list(reader.used)


@pytest.mark.parametrize('reader', READERS)
def test_names_are_a_new_list_at_each_call(trendchart, reader):
    def spoil():
        # a caller of read_csv that changes the list must not change the next call
        names = fake.events[-1][2]['names']
        names.reverse()
        names.append('junk')

    fake = bind_pd(trendchart, RecordingPandas(after={('read', 0): spoil}))
    call(trendchart, reader, 'a.log', 1)
    call(trendchart, reader, 'a.log', 1)
    first, second = [e[2]['names'] for e in fake.events if e[0] == 'read']
    assert first is not second
    assert second == list(reader.columns)


def failure_cases():
    for reader in (TRAIN, TEST):
        for step in ('read_csv', 'read'):
            yield pytest.param(reader, step, 0, reader.read_line,
                               id='%s-%s' % (reader.name, step))
        for index, column in enumerate(reader.used):
            for step in COLUMN_STEPS:
                yield pytest.param(reader, step, index, reader.read_line + 1 + index,
                                   id='%s-%s-%s' % (reader.name, column, step))


@pytest.mark.parametrize('reader, step, occurrence, line', list(failure_cases()))
def test_failing_step_is_reported_at_its_line(trendchart, reader, step, occurrence, line):
    fake = bind_pd(trendchart, RecordingPandas(fail=(step, occurrence)))
    error, entries = raised_by(getattr(trendchart, reader.name), 'a.log', 3)
    assert error is fake.error
    assert entries == [(line, reader.entry)]
    # nothing runs after the failing step
    assert fake.events[-1][0] == step
    assert fake.counts[step] == occurrence + 1


@pytest.mark.parametrize('reader', READERS)
@pytest.mark.parametrize('fail', [None, ('call', 0), ('item', 2), ('slice', 1), ('call', 2)])
def test_holds_nothing_once_returned(trendchart, reader, fail):
    # the table, columns, arrays and samples are released on every path, and
    # the converted arrays survive only in the result
    fake = bind_pd(trendchart, RecordingPandas(fail=fail))
    try:
        result = call(trendchart, reader, 'a.log', 2)
    except Planted as caught:
        result = ()
        forget_exception(caught)
    assert sorted(map(id, fake.alive())) == sorted(map(id, result))
    assert len(result) == (0 if fail else len(reader.used))


@pytest.fixture
def no_builtin_pd(monkeypatch):
    monkeypatch.delattr(builtins, 'pd', raising=False)


@pytest.mark.parametrize('reader', READERS)
def test_pd_missing_everywhere(trendchart, reader, no_builtin_pd):
    del trendchart.__dict__['pd']
    error, entries = raised_by(getattr(trendchart, reader.name),
                               fixture_path(reader.small), 1)
    assert (type(error), str(error)) == (NameError, "name 'pd' is not defined")
    assert entries == [(reader.read_line, reader.entry)]


@pytest.mark.parametrize('reader', READERS)
@pytest.mark.parametrize('in_namespace', [False, True])
def test_pd_from_builtins_unless_in_namespace(trendchart, reader, monkeypatch, in_namespace):
    builtin = RecordingPandas()
    monkeypatch.setattr(builtins, 'pd', builtin, raising=False)
    if in_namespace:
        used = bind_pd(trendchart, RecordingPandas())
    else:
        del trendchart.__dict__['pd']
        used = builtin
    result = call(trendchart, reader, 'a.log', 2)
    assert steps_of(used) == expected_steps(reader)
    assert all(c.owner is used for c in result)
    if in_namespace:
        assert builtin.events == []


@pytest.mark.parametrize('reader', READERS)
@pytest.mark.parametrize('when, first_of_new', [
    (('read', 0), 0),   # rebound while the table is read: every column uses the new one
    (('call', 0), 1),   # rebound in the first column's conversion
    (('call', 1), 2),
])
def test_pd_rebound_between_statements(trendchart, reader, when, first_of_new):
    new = RecordingPandas()
    old = bind_pd(trendchart, RecordingPandas(after={when: lambda: bind_pd(trendchart, new)}))
    result = call(trendchart, reader, 'a.log', 2)
    owners = [c.owner for c in result]
    assert owners == [old] * first_of_new + [new] * (len(reader.used) - first_of_new)
    # the table read by the old one still serves every column
    assert [e[1] for e in old.events if e[0] == 'item'] == list(reader.used)
    assert [e[0] for e in new.events] == ['to_numeric', 'call'] * (len(reader.used) - first_of_new)


@pytest.mark.parametrize('reader', READERS)
@pytest.mark.parametrize('when, line_offset', [(('read', 0), 1), (('call', 1), 3)])
def test_pd_removed_between_statements(trendchart, reader, no_builtin_pd, when, line_offset):
    def remove():
        del trendchart.__dict__['pd']

    bind_pd(trendchart, RecordingPandas(after={when: remove}))
    error, entries = raised_by(getattr(trendchart, reader.name), 'a.log', 2)
    assert (type(error), str(error)) == (NameError, "name 'pd' is not defined")
    assert entries == [(reader.read_line + line_offset, reader.entry)]
