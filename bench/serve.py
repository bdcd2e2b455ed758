#!/usr/bin/env python3
"""The live page of --serve, measured in headless Chromium on loopback (Python 3):

  first load   a run of N training records (200,000 by default): the bytes the page and its
               assets and its first batch of events weigh, and the time from opening the page
               to every record drawn; then the page's redraw of all of them
  latency      records appended one at a time: from a record written to the page having drawn
               it (median and worst over 100 records)
  idle CPU     the server's CPU time over a quiet minute with a page connected

    serve.py [--records N] [--updates N] [--idle S]

Run from the tree's root against a build (PYTHONPATH=build/X.Y); the test harness's
helpers (tests/served.py, through page_harness.py) start the server and the browser.
"""
import argparse
import os
import random
import statistics
import tempfile
import time

from page_harness import browser, first_events, serving
from served import get, page_counts, wait_for

CAPTION = 'NumIters,Seconds,LearningRate,bbox_loss,cls_loss,rpn_cls_loss,rpn_loss_bbox\n'


def record(i):
    loss = lambda scale: '%.6g' % (scale * (0.2 + random.random()) / (1 + i / 20000.0))  # noqa
    return '%d,%.6f,%g,%s,%s,%s,%s\n' % (i * 20, i * 6.1, 0.005 if i < 100000 else 0.0005,
                                         loss(1), loss(2), loss(0.5), loss(0.1))


def cpu_seconds(pid):
    with open('/proc/%d/stat' % pid) as f:
        fields = f.read().rsplit(')', 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf('SC_CLK_TCK')


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--records', type=int, default=200000)
    parser.add_argument('--updates', type=int, default=100)
    parser.add_argument('--idle', type=float, default=60.0)
    args = parser.parse_args()
    random.seed(1)
    work = tempfile.mkdtemp(prefix='trendchart-serve-bench-')
    big = os.path.join(work, 'big.csv')
    with open(big, 'w') as f:
        f.write(CAPTION + ''.join(record(i) for i in range(args.records)))
    small = os.path.join(work, 'small.csv')
    with open(small, 'w') as f:
        f.write(CAPTION + ''.join(record(i) for i in range(10)))

    with browser() as driver:
        with serving(work, [big]) as served:
            from log.web.server import ASSETS
            # As a browser has them: gzipped; the favicon once (the page names its svg).
            assets = sum(len(get(served.local(path.lstrip('/')), {'Accept-Encoding': 'gzip'})[1])
                         for path in ASSETS if path != '/favicon.ico')
            events, unpacked = first_events(served.port)
            started = time.time()
            driver.get(served.local())
            wait_for(lambda: driver.execute_script(
                'const r = trendchart.state.runs[0];'
                'return r && Object.values(r.series).every((s) => s.iters.length === %d) && '
                'trendchart.state.drawn && trendchart.state.plots.loss && '
                'trendchart.state.plots.loss.plot.data[0].length'
                ' === %d' % (args.records, args.records)), 300, 'all records drawn', step=0.01)
            loaded = time.time() - started
            redraw = driver.execute_script('return trendchart.state.drawn.ms')
            # uPlot draws a zoom at the next frame: timed from the call to that frame's end.
            zoom = driver.execute_async_script('''
                const done = arguments[0], u = trendchart.state.plots.loss.plot, times = [];
                const last = u.data[0][u.data[0].length - 1];
                (async () => {
                  for (let i = 0; i < 20; i++) {
                    const t = performance.now();
                    u.setScale('x', {min: i * 1000, max: last - i * 50000});
                    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
                    times.push(performance.now() - t);
                  }
                  done(times);
                })();''')
        print('first load of %d records: %.1f MB sent (page and assets %.0f KB, events %.1f MB '
              'compressed, %.1f MB unpacked), %.2f s to every record drawn; a redraw of the '
              'page %.0f ms, a zoom of the loss panel %.0f ms (median of 20, worst %.0f ms)' % (
                  args.records, (assets + events) / 1e6, assets / 1e3, events / 1e6,
                  unpacked / 1e6, loaded, redraw, statistics.median(zoom), max(zoom)))

        with serving(work, [small]) as served:
            driver.get(served.local())
            wait_for(lambda: page_counts(driver).get('0', {}).get('train_bbox_loss') == 10, 60,
                     'the page')
            driver.execute_script('trendchart.state.timing = true')
            written = {}
            for i in range(10, 10 + args.updates):
                with open(small, 'a') as f:
                    f.write(record(i))
                written[i + 1] = time.time()
                time.sleep(0.1)
            shown = wait_for(lambda: (lambda s: s if all(
                '0.train_bbox_loss.%d' % n in s for n in written) else None)(
                driver.execute_script('return trendchart.state.shownAt')), 30, 'every record')
            latency = sorted(shown['0.train_bbox_loss.%d' % n] / 1000.0 - t
                             for n, t in written.items())
            print('update latency over %d records, written 0.1 s apart: median %.0f ms, '
                  'worst %.0f ms' % (len(latency), 1000 * statistics.median(latency),
                                    1000 * latency[-1]))
            before, at = cpu_seconds(served.process.pid), time.time()
            time.sleep(args.idle)
            used = cpu_seconds(served.process.pid) - before
            print('server CPU at idle, a page connected: %.2f %% of one core (%.2f s over %.0f s)'
                  % (100 * used / (time.time() - at), used, time.time() - at))


if __name__ == '__main__':
    main()
