#!/usr/bin/env python3
"""The live page of a sweep, measured in headless Chromium on loopback (Python 3): RUNS runs
(100 by default) of a generated raw log of ITERATIONS iterations (34,000: a training record
every 20, a test every 1,000, as bench/make_logs.py writes them), served at once.

  first load   the bytes of the page's files (as sent gzipped, and plain), of the events
               that bring a fresh page up to date (compressed, and unpacked), and the time
               from opening the page to every record of every run drawn
  filter       the time from a filter typed to the panels painted again (the page waits
               100 ms for more typing first: counted), and the page's own part of it
               (its curves worked out and handed to uPlot), for a few patterns; and the
               same for the switch to a panel per series and back

    serve_sweep.py [--runs N] [--iterations N]

Run from the tree's root against a build (PYTHONPATH=build/X.Y).
"""
import argparse
import datetime
import os
import random
import statistics
import tempfile
import time

import make_logs
from page_harness import browser, first_events, serving
from served import get, page_counts, wait_for

FILTERS = ['rpn', 'loss_bbox$', 'accuracy|test', 'nothing has this', '']
REPEATS = 3  # each filter timed this many times: the median


def raw_log(path, iterations):
    with open(path, 'w') as out:
        clock = make_logs.Clock(datetime.datetime(2027, 1, 3, 12, 0, 0, 123456), 1234)
        out.writelines(make_logs.restamp(make_logs.header(), clock, iterations))
        make_logs.stage_lines(out, clock, random.Random(1), iterations, 0.001)


def page_bytes(served):
    from log.web.server import ASSETS
    packed = plain = 0
    for path in ASSETS:
        if path == '/favicon.ico':
            continue  # the page names the same file as static/favicon.svg
        plain += len(get(served.local(path.lstrip('/')))[1])
        packed += len(get(served.local(path.lstrip('/')), {'Accept-Encoding': 'gzip'})[1])
    return packed, plain


CHANGE = '''
const [id, value, done] = arguments;
const s = trendchart.state, before = s.drawn, t = performance.now();
const e = document.getElementById(id);
if (e.type === 'radio') { e.checked = true; e.dispatchEvent(new Event('change')); }
else { e.value = value; e.dispatchEvent(new Event('input')); }
// Drawn: the page's drawing done, and uPlot's painting of it at the next frame.
const painted = () => done([performance.now() - t, s.drawn.ms,
                            Object.values(s.plots).reduce((n, p) => n + p.curves.length, 0)]);
const wait = () => (s.drawn !== before ? requestAnimationFrame(() => setTimeout(painted, 0))
                    : setTimeout(wait, 1));
wait();'''


def timed(driver, element, value):
    found = [driver.execute_async_script(CHANGE, element, value) for _ in range(REPEATS)]
    return (statistics.median(f[0] for f in found), statistics.median(f[1] for f in found),
            found[0][2])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--runs', type=int, default=100)
    parser.add_argument('--iterations', type=int, default=34000)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix='trendchart-sweep-bench-')
    first = os.path.join(work, 'run-000.raw.log')
    raw_log(first, args.iterations)
    logs = [first] + [os.path.join(work, 'run-%03d.raw.log' % i) for i in range(1, args.runs)]
    for path in logs[1:]:
        os.link(first, path)
    with browser() as driver, serving(work, logs) as served:
        driver.set_script_timeout(300)
        packed, plain = page_bytes(served)
        events, unpacked = first_events(served.port, args.runs)
        started = time.time()
        driver.get(served.local())
        wait_for(lambda: len(page_counts(driver)) == args.runs and all(
            len(held) == len(page_counts(driver)['0']) for held in page_counts(driver).values()),
            300, 'every run', step=0.2)
        records = sum(sum(held.values()) for held in page_counts(driver).values())
        wait_for(lambda: driver.execute_script(
            'const s = trendchart.state; return s.drawn && s.drawn.ms > 0 && '
            'Object.values(s.plots).reduce((n, p) => n + p.curves.length, 0) >= arguments[0]',
            args.runs), 300, 'every run drawn', step=0.05)
        loaded = time.time() - started
        redraw = driver.execute_script('return trendchart.state.drawn.ms')
        print('first load of %d runs of %d iterations (%d records): page files %.1f KB '
              'gzipped (%.1f KB plain), events %.2f MB compressed (%.1f MB unpacked), '
              '%.2f s to every run drawn; a redraw %.0f ms'
              % (args.runs, args.iterations, records, packed / 1e3, plain / 1e3,
                 events / 1e6, unpacked / 1e6, loaded, redraw))
        for text in FILTERS:
            total, drawing, curves = timed(driver, 'filter', text)
            print('filter %-18r %5.0f ms to drawn (the page itself %4.0f ms), %d curves'
                  % (text, total, drawing, curves))
        total, drawing, curves = timed(driver, 'filter', '')
        for value in ('series', 'kind'):
            element = driver.execute_script(
                'const e = document.querySelector("input[name=panels][value=" + arguments[0]'
                ' + "]"); e.id = e.id || "panels-" + arguments[0]; return e.id', value)
            found = driver.execute_async_script(CHANGE, element, None)
            print('panels by %-6s %5.0f ms to drawn (the page itself %4.0f ms), %d curves'
                  % (value, found[0], found[1], found[2]))


if __name__ == '__main__':
    main()
