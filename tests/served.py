# The live page's test harness: `python -m log ... --serve` started against the build under
# test on a loopback port of its own, requests to it, a writer that appends a real log's
# records, and headless Chromium driven through its driver (Debian's chromium and
# chromium-driver, selenium from PyPI), every wait bounded.
import os
import re
import signal
import sys
import time

import pytest

from isolated import start_python_m_log
from versions import PY2

HERE = os.path.dirname(os.path.abspath(__file__))
REAL = os.path.join(HERE, 'fixtures', 'real')
ADDRESS = re.compile(r'^serving .* at (http://\S+)$')
CHROMIUM = '/usr/bin/chromium'
DRIVER = '/usr/bin/chromedriver'
# The variables that preload a sanitizer or a memory checker into the tests' processes: the
# browser is none of ours.
NOT_FOR_THE_BROWSER = ('LD_PRELOAD', 'ASAN_OPTIONS', 'UBSAN_OPTIONS', 'PYTHONMALLOC')

needs_python3 = pytest.mark.skipif(PY2, reason='--serve is Python 3 only')


def wait_for(condition, timeout, what, step=0.05):
    end = time.time() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.time() > end:
            raise AssertionError('%s: not within %g s' % (what, timeout))
        time.sleep(step)


def read_line(stream, timeout):
    """One line of a child's output, within timeout (the child writes and flushes it)."""
    import select
    ready, _, _ = select.select([stream], [], [], timeout)
    return stream.readline().decode('utf-8') if ready else ''


class Served(object):
    """`python -m log LOGS --serve ADDRESS` running in cwd; its URL once it listens."""

    def __init__(self, cwd, logs, address='127.0.0.1:0', extra=(), **env_changes):
        self.process = start_python_m_log(cwd, list(logs) + ['--serve', address] + list(extra),
                                          **env_changes)
        line = read_line(self.process.stdout, 60)
        found = ADDRESS.match(line.strip())
        if not found:
            status, out, err = self.stop()
            raise AssertionError('no address printed: %r; exit status %r, stderr: %r'
                                 % (line, status, err))
        self.url = found.group(1)
        self.port = int(re.search(r':(\d+)/', self.url).group(1))

    def local(self, path=''):
        """The page (or path) on the loopback address, with the token when there is one."""
        token = re.search(r'token=([\w-]+)', self.url)
        query = '?token=%s' % token.group(1) if token else ''
        return 'http://127.0.0.1:%d/%s%s' % (self.port, path, query)

    def stop(self, timeout=20):
        """SIGINT, then its exit status and output."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
        try:
            out, err = self.process.communicate(timeout=timeout)
        except Exception:
            self.process.kill()
            out, err = self.process.communicate()
        return self.process.returncode, out.decode('utf-8'), err.decode('utf-8')


def get(url, headers=None, timeout=10):
    """(status, body) of a GET."""
    from urllib.error import HTTPError
    from urllib.request import Request, urlopen
    try:
        with urlopen(Request(url, headers=headers or {}), timeout=timeout) as response:
            return response.status, response.read()
    except HTTPError as error:
        return error.code, error.read()


def csv_records(path):
    """The caption and the record lines of a CSV log."""
    with open(path) as f:
        lines = f.read().splitlines()
    return lines[0], lines[1:]


class Writer(object):
    """Writes a log's caption and its records into a new file, a few at a time."""

    def __init__(self, path, source):
        self.path = path
        self.caption, self.records = csv_records(source)
        self.written = 0
        with open(path, 'w') as f:
            f.write(self.caption + '\n')

    def write(self, count):
        lines = self.records[self.written:self.written + count]
        with open(self.path, 'a') as f:
            f.write(''.join(line + '\n' for line in lines))
            f.flush()
        self.written += len(lines)
        return len(lines)


def browser_or_skip():
    """A headless Chromium driven through Debian's chromium-driver, or the test is skipped
    when either, or selenium, is missing."""
    for path in (CHROMIUM, DRIVER):
        if not os.path.exists(path):
            pytest.skip('%s is not installed (Debian packages chromium and chromium-driver)'
                        % path)
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError:
        pytest.skip('selenium is not installed')
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in ('--headless=new', '--no-sandbox', '--disable-dev-shm-usage',
                     '--window-size=1200,1000', '--no-first-run',
                     '--disable-background-networking', '--disable-extensions',
                     # pages in background tabs run as the one in front
                     '--disable-background-timer-throttling', '--disable-renderer-backgrounding',
                     '--disable-backgrounding-occluded-windows'):
        options.add_argument(argument)
    env = dict((k, v) for k, v in os.environ.items() if k not in NOT_FOR_THE_BROWSER)
    service = Service(DRIVER, env=env)
    driver = webdriver.Chrome(options=options, service=service)
    driver.set_script_timeout(30)
    driver.set_page_load_timeout(60)
    return driver


def page_counts(driver):
    """{run: {series: records}} that the page holds."""
    return driver.execute_script('''
        const counts = {};
        trendchart.state.runs.forEach((run, r) => {
          counts[r] = {};
          for (const [label, s] of Object.entries(run.series)) counts[r][label] = s.iters.length;
        });
        return counts;''')


def fresh_series(*logs):
    """What a fresh read of a run's logs holds: its series (log/cli/series.py) by label."""
    from log.cli.model.run import Run
    from log.cli.sources import opening as sources
    view = Run('fresh', sources.open_run(*logs), {})
    view.poll(final=True)
    return dict((s.label, s) for s in view.series)


def plot_info(driver, kind):
    """What the panel of that kind draws: its x range, its series' labels, its points."""
    return driver.execute_script('''
        const p = trendchart.state.plots[arguments[0]];
        if (!p) return null;
        const u = p.plot;
        return {min: u.scales.x.min, max: u.scales.x.max, ymin: u.scales.y.min,
                ymax: u.scales.y.max, labels: u.series.slice(1).map((s) => s.label),
                points: u.data[0].length, time: u.scales.x.time === true || u.axes[0].values !== undefined};
        ''', kind)


def python():
    return sys.executable
