# Sparse series: a series holds the records that printed it, in the raw reader
# (sparse_series) and in the run model, so that a log's memory is what it printed, not its
# names by its records. The sparse view against the full layout of the same reader, the
# model's series from either, and the peak memory of the logs that broke the dense layout.
import math
import os

import pytest

from conftest import fixture_path
from isolated import run_script
from log import rawlog
from log.cli.model.reading import Column, TableReading
from log.cli.model.series import series_of
from rawlog_logs import display, read_whole, read_whole_text, record

# A name printed twice in one iteration (a second record), a printed nan, a name that only
# one record prints, and an attempt that starts again.
ODD_LOG = (record('10:00:00.0', 'Solving net')
           + display('10:00:01.0000', 0, [('a', '1'), ('a', '2'), ('b', 'nan')], lr='0.1')
           + display('10:00:02.0000', 20, [('c', '3')], lr='0.1')
           + record('10:00:03.0', 'Solving net')
           + display('10:00:04.0000', 0, [('b', '4')], lr='0.01'))


def readers():
    yield 'odd', read_whole_text(ODD_LOG)
    for name in ('classifier-b.raw.log', 'detector-d.raw.log'):
        yield name, read_whole(fixture_path('real', name), year=2017)


def same(x, y):
    return x == y or (math.isnan(x) and math.isnan(y))


@pytest.mark.parametrize('name, reader', list(readers()), ids=lambda v: str(v)[:20])
def test_the_sparse_view_holds_exactly_what_the_full_layout_marks_printed(name, reader):
    assert reader.series_tables()
    for table in reader.series_tables():
        names, iters, seconds, values, printed = reader.series(table)
        s_names, s_iters, s_seconds, records, s_values = reader.sparse_series(table)
        assert (s_names, list(s_iters), list(s_seconds)) == (names, list(iters), list(seconds))
        assert len(records) == len(s_values) == len(names)
        for column, marks, at, got in zip(values, printed, records, s_values):
            want = [r for r, mark in enumerate(bytearray(marks)) if mark]
            assert (at.typecode, list(at)) == ('L', want)
            assert len(got) == len(want) and all(same(column[r], v) for r, v in zip(want, got))


def test_the_event_reader_hands_out_the_same_sparse_view(tmpdir):
    from event_fixtures import event, frame, simple_value
    path = tmpdir.join('events.out.tfevents.1')
    steps = [(0, [('loss', 1.0)]), (0, [('loss', 2.0), ('acc', 0.5)]), (5, [('lr', 0.1)]),
             (10, [('acc', 0.75), ('loss', 0.25)])]
    path.write(b''.join(frame(event(step, summary=[simple_value(t, v) for t, v in values]))
                        for step, values in steps), 'wb')
    events = rawlog.Events(str(path))
    events.read()
    names, iters, seconds, values, printed = events.series('scalars')
    s_names, s_iters, _, records, s_values = events.sparse_series('scalars')
    assert (s_names, list(s_iters)) == (names, list(iters)) and s_names
    for column, marks, at, got in zip(values, printed, records, s_values):
        want = [r for r, mark in enumerate(bytearray(marks)) if mark]
        assert list(at) == want and list(got) == [column[r] for r in want]


def test_sparse_series_of_an_unknown_table_is_a_value_error():
    with pytest.raises(ValueError, match="sparse_series: 'nope' is no table of the log"):
        read_whole_text(ODD_LOG).sparse_series('nope')


def model_series(reading):
    """(name, iters, seconds, values, stage) of each series the model makes of a reading,
    every record kept, the stage by the record's number."""
    import numpy as np
    count = len(reading.iters)
    stage = np.arange(count) % 3
    kept = np.arange(count) != 1  # the second record superseded
    return [(s.name, s.iters.tolist(), s.seconds.tolist(), [repr(v) for v in s.values],
             s.stage.tolist(), s.counts_cells)
            for s in series_of(reading, stage, kept, {})]


def test_the_model_makes_the_same_series_of_a_sparse_and_a_full_reading():
    reader = read_whole_text(ODD_LOG)
    for table in reader.series_tables():
        names, iters, seconds, values, printed = reader.series(table)
        full = TableReading(table, iters, seconds, [Column(n, v, p) for n, v, p in
                                                    zip(names, values, printed)])
        names, iters, seconds, records, values = reader.sparse_series(table)
        sparse = TableReading(table, iters, seconds, [Column(n, v, records=r) for n, r, v in
                                                      zip(names, records, values)])
        got = model_series(sparse)
        assert got == model_series(full)
        assert got and not any(series[-1] for series in got)  # printed, not cells


# The peak memory of reading a log as the views do, in a fresh interpreter.
PEAK = '''
import json, runpy, sys
sys.path.insert(0, %r)
import sparse_logs
result, shape, way = sys.argv[1:]
path = result + '.log'
with open(path, 'w') as out:
    getattr(sparse_logs, shape + '_log')(out)
if way == 'model':
    sparse_logs.measure(path)
else:
    sys.argv = ['log', '--summary', path]
    try:
        runpy.run_module('log', run_name='__main__', alter_sys=True)
    except SystemExit as done:
        assert not done.code, done.code
json.dump(sparse_logs.peak_megabytes(), open(result, 'w'))
'''


@pytest.mark.skipif('ASAN_OPTIONS' in os.environ,
                    reason="the address sanitizer's shadow and quarantine are no measure of it")
@pytest.mark.parametrize('shape, limit', [
    ('names', 100),  # 1.5 MB: 45 MB; 1.8 GB laid out in full
    # 26 MB of 10^5 test nets: 0.47 GB on 3.12, 0.69 GB on 2.7; 0.98 and 1.4 GB laid out in
    # full (the rest is 2 * 10^5 series of a record each)
    ('nets', 750),
])
@pytest.mark.parametrize('way', ['model', 'summary'])
def test_a_sparse_log_reads_in_what_it_printed(tmpdir, shape, limit, way):
    peak = run_script(tmpdir, PEAK % os.path.dirname(os.path.abspath(__file__)),
                      shape, way, timeout=300)
    assert peak < limit, '%s read as %s peaked at %.0f MB' % (shape, way, peak)
