# The server under load: 20 pages of one browser on one server, on loopback, while a writer
# appends a real log at full speed, run after run (each a rewritten log). Every page ends
# holding exactly what a fresh read of the log holds, and the server's memory stays flat
# from run to run. Bounded in time: every wait has its limit.
import os

import pytest

from served import (REAL, Served, Writer, browser_or_skip, fresh_series, needs_python3,
                    page_counts, wait_for)

pytestmark = needs_python3

DETECTOR_B = os.path.join(REAL, 'detector-b.train.csv')
PAGES = 20
RUNS = 4  # the log written anew this many times
CHUNK = 20  # records per write, with no pause between writes
ARRIVE = 90  # seconds: every page holds the whole log within this after the writer ends
FLAT = 24 * 1024  # KiB: the most the server's memory may grow from the first run to the last


def resident_kib(pid):
    with open('/proc/%d/status' % pid) as status:
        for line in status:
            if line.startswith('VmRSS:'):
                return int(line.split()[1])
    raise AssertionError('no VmRSS for %d' % pid)


def page_series(driver):
    return driver.execute_script('''
        return Object.fromEntries(Object.entries(trendchart.state.runs[0].series).map(
            ([label, s]) => [label, [s.iters, s.seconds, s.values]]));''')


def test_twenty_pages_follow_a_log_written_at_full_speed(tmpdir):
    log = str(tmpdir.join('train.csv'))
    Writer(log, DETECTOR_B).write(CHUNK)
    # A browser keeps at most 6 connections to one host, and each page's stream holds one:
    # the pages open the server under 20 loopback addresses, so it listens on all of them
    # (and wants its token).
    served = Served(tmpdir, [log], address='0.0.0.0:0')
    driver = browser_or_skip()
    try:
        for page in range(PAGES):
            if page:
                driver.switch_to.new_window('tab')
            driver.get(served.local().replace('127.0.0.1', '127.0.0.%d' % (page + 1)))
        tabs = driver.window_handles
        assert len(tabs) == PAGES
        resident = []
        for run in range(RUNS):
            writer = Writer(log + '.new', DETECTOR_B)
            os.rename(log + '.new', log)
            writer.path = log
            while writer.write(CHUNK):
                pass
            for tab in tabs:
                driver.switch_to.window(tab)
                wait_for(lambda: set(page_counts(driver).get('0', {}).values())
                         == {len(writer.records)}, ARRIVE, 'run %d on page %s' % (run, tab))
            resident.append(resident_kib(served.process.pid))
        want = dict((label, [list(s.iters), list(s.seconds),
                             [None if v != v else v for v in s.values]])
                    for label, s in fresh_series(log, '').items())
        for tab in tabs:
            driver.switch_to.window(tab)
            assert page_series(driver) == want, tab
        assert resident[-1] - resident[0] < FLAT, resident
    finally:
        driver.quit()
        status, _, err = served.stop()
    assert status == 0, err
    assert err == ''
