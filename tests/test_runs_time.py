# A run's time: the x axis of --x (hours and wall time from the stamps, a table that has
# hours but no wall time), and the year of stamps that print none (--year, and the default
# that puts no record after the file's time).
import datetime
import os
import re
import shutil

import numpy.testing as npt
import pytest

from conftest import EXAMPLES, fixture_path
from drawn_runs import drawn_runs, lines_by_label, view_of
from isolated import python_m_log
from log.cli.render import chart
from small_run import SMALL_LOG, written

pytestmark = pytest.mark.usefixtures('no_figures')


def test_hours_and_wall_time_come_from_the_stamps(tmpdir):
    from matplotlib import dates
    view = view_of(written(tmpdir, 'small.log', SMALL_LOG))
    stamps = [datetime.datetime(2023, 4, 15, 10, 0), datetime.datetime(2023, 4, 15, 10, 30),
              datetime.datetime(2023, 4, 15, 10, 31, 40)]
    hours = drawn_runs([view], chart.Options(x='hours'))
    npt.assert_allclose(lines_by_label(hours)['solver loss'][1].get_xdata(),
                        [0, 0.5, 1900 / 3600.0])
    assert hours.axes[-1].get_xlabel() == 'hours since the first record'
    wall = drawn_runs([view], chart.Options(x='wall'))
    drawn = dates.num2date(lines_by_label(wall)['train_loss'][1].get_xdata())
    assert [d.replace(tzinfo=None) for d in drawn] == stamps
    # The axis says dates: its tick labels are the run's day and times.
    wall.canvas.draw()
    ticks = [t.get_text() for t in wall.axes[-1].get_xticklabels() if t.get_text()]
    assert ticks and all(re.search(r'\d\d:\d\d', t) for t in ticks), ticks


def test_the_year_of_stamps_without_one_is_given_by_year(tmpdir):
    shutil.copy(fixture_path('real', 'classifier-b.raw.log'), str(tmpdir.join('b.log')))
    code, out, err = python_m_log(tmpdir, ['b.log', '--summary', '--year', '2015'])
    assert (code, err) == (0, '')
    assert out.splitlines()[-1].endswith(', last record 2015-08-27 10:27:42')


def stamped(month_days):
    """A raw log without years whose records fall on these (month, day, hour)s, a record a
    day."""
    lines = ['I%02d%02d %02d:00:00.000000  1 solver.cpp:32] Initializing solver from '
             'parameters:' % month_days[0]]
    for n, (month, day, hour) in enumerate(month_days):
        lines += ['I%02d%02d %02d:00:00.000000  1 solver.cpp:214] Iteration %d, loss = 1'
                  % (month, day, hour, 10 * n),
                  'I%02d%02d %02d:00:00.000000  1 solver.cpp:229]     Train net output #0: '
                  'loss = 1' % (month, day, hour)]
    return '\n'.join(lines) + '\n'


@pytest.mark.parametrize('records, changed, first', [
    # (records' month, day, hour; the file's local time of change; the first record's date)
    ([(12, 30, 9), (1, 2, 9)], (2027, 1, 3, 12), (2026, 12, 30)),  # copied after New Year
    ([(8, 27, 10), (8, 28, 10)], (2027, 1, 3, 12), (2026, 8, 27)),  # copied months later
    ([(1, 2, 9), (1, 3, 11)], (2027, 1, 3, 12), (2027, 1, 2)),  # written up to its time
    # Hours after the file's time: a clock of another time zone, not a year before.
    ([(1, 2, 9), (1, 3, 20)], (2027, 1, 3, 12), (2027, 1, 2)),
    ([(3, 1, 9), (3, 2, 9)], (2028, 2, 28, 12), (2027, 3, 1)),  # across a 29 February
])
def test_the_default_year_puts_no_record_after_the_file_s_time(tmpdir, records, changed,
                                                              first):
    import time
    from log.cli.sources import opening
    path = written(tmpdir, 'copied.log', stamped(records))
    at = time.mktime(datetime.datetime(*changed).timetuple())
    os.utime(path, (at, at))
    source = opening.open_run(path)
    source.read(final=True)
    start = datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=source.facts().start)
    assert start.timetuple()[:3] == first
    last = source.readings()[0].seconds[-1]
    assert start + datetime.timedelta(seconds=last) == datetime.datetime(
        first[0] + (records[-1][:2] < records[0][:2]), *records[-1])


def test_a_table_has_hours_but_no_wall_time():
    view = view_of(os.path.join(EXAMPLES, 'train.log'), os.path.join(EXAMPLES, 'test.log'))
    fig = drawn_runs([view], chart.Options(x='hours'))
    x = lines_by_label(fig)['test loss'][1].get_xdata()
    assert x[0] == pytest.approx(24.0 / 3600, rel=0.05) and x[-1] < 1
    with pytest.raises(ValueError):  # nothing to draw on a wall-clock axis
        drawn_runs([view], chart.Options(x='wall'))


def test_a_table_run_on_a_wall_clock_axis_fails_alone(tmpdir):
    written(tmpdir, 'small.log', SMALL_LOG)
    shutil.copy(os.path.join(EXAMPLES, 'train.log'), str(tmpdir.join('train.log')))
    code, out, err = python_m_log(tmpdir, ['small.log', 'train.log+', '--x', 'wall',
                                           '--no-show', '--output', 'out.png'])
    assert (code, out.splitlines()[-1]) == (1, 'out.png')
    assert err == ('trendchart: train.log: its records have no date and time: --x wall is '
                   'for logs that print them\n')
