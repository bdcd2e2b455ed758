# Ctrl-C and SIGTERM at any moment of the command line: one line and its exit status, no
# traceback and no temporary file left; --watch ends cleanly on either, gives both signals
# back as it found them, and times its waits on a clock that setting the time does not move.
import os
import sys
import textwrap
import time

import pytest

from conftest import EXAMPLES
from isolated import python_m_log_env
from log.cli.live import watch
from versions import subprocess

# Runs `python -m log ARGS` as runpy does for -m, after arranging for SIGNAL to be sent to
# the process itself at MOMENT:
#   import:NAME  when the module NAME is imported
#   call:MODULE:NAME  when the function MODULE.NAME is called (NAME may be Class.method)
#   after:MODULE:NAME  just after it has returned
SENDER = textwrap.dedent('''
    import os, runpy, signal, sys, time

    moment, signame, args = sys.argv[1], sys.argv[2], sys.argv[3:]
    number = getattr(signal, signame)

    def send():
        os.kill(os.getpid(), number)
        time.sleep(2)  # the handler runs here, or at the next step if it is held

    kind, _, what = moment.partition(':')
    if kind == 'import':
        class Sender(object):
            sent = False  # it stays in sys.meta_path: 2.7 fails on one taken out meanwhile

            def find_module(self, name, path=None):
                if name == what and not self.sent:
                    self.sent = True
                    send()
            def find_spec(self, name, path=None, target=None):
                self.find_module(name)
        sys.meta_path.insert(0, Sender())
    else:
        module_name, name = what.split(':')
        __import__(module_name)
        owner = sys.modules[module_name]
        for part in name.split('.')[:-1]:
            owner = getattr(owner, part)
        attribute = name.split('.')[-1]
        real = getattr(owner, attribute)

        def wrapped(*args, **kwargs):
            if kind == 'call':
                send()
            result = real(*args, **kwargs)
            if kind == 'after':
                send()
            return result
        setattr(owner, attribute, wrapped)
    if args[:1] == ['--as-console-script']:  # as the installed `trendchart` script runs
        sys.argv = ['trendchart'] + args[1:]
        from log.console import console_main
        sys.exit(console_main())
    sys.argv = ['-m log'] + args
    runpy.run_module('log', run_name='__main__', alter_sys=True)
''')

RUN_CHART = ['train.log', '--no-show', '--output', 'chart.png', '--size', '4x3']


def sent(tmpdir, moment, signame, args):
    """(exit status, stdout, stderr) of the command line sent the signal at that moment."""
    for name in ('train.log', 'test.log'):
        tmpdir.join(name).write(open(os.path.join(EXAMPLES, name)).read())
    done = subprocess.run([sys.executable, '-c', SENDER, moment, signame] + args,
                          cwd=str(tmpdir), env=python_m_log_env(), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, universal_newlines=True, timeout=120)
    return done.returncode, done.stdout, done.stderr


@pytest.mark.parametrize('moment, signame, args, status, line', [
    ('import:log.cli.options', 'SIGINT', RUN_CHART, 130, 'interrupted'),
    ('import:log.cli.options', 'SIGTERM', RUN_CHART, 143, 'terminated'),
    ('import:argparse', 'SIGINT', RUN_CHART, 130, 'interrupted'),
    ('call:log.cli.options:parse_args', 'SIGINT', RUN_CHART, 130, 'interrupted'),
    ('call:log.cli.options:parse_args', 'SIGTERM', RUN_CHART, 143, 'terminated'),
    ('import:matplotlib.pyplot', 'SIGINT', ['train.log', 'test.log', '--no-show',
                                            '--module-chart'], 130, 'interrupted'),
    ('call:log.cli.sources.opening:open_run', 'SIGTERM', RUN_CHART + ['--watch'], 0, None),
    ('call:log.cli.sources.opening:open_run', 'SIGINT', RUN_CHART + ['--watch'], 0, None),
], ids=['importing the command line', 'SIGTERM importing the command line',
        'importing argparse', 'parsing the arguments', 'SIGTERM parsing the arguments',
        'importing pyplot for the module chart', 'SIGTERM before the watch loop',
        'Ctrl-C before the watch loop'])
def test_a_signal_at_start_up_is_one_line_and_its_status(tmpdir, moment, signame, args,
                                                         status, line):
    code, out, err = sent(tmpdir, moment, signame, args)
    assert (code, out) == (status, '')
    assert err == ('' if line is None else 'trendchart: %s\n' % line)
    assert sorted(os.listdir(str(tmpdir))) == ['test.log', 'train.log']


@pytest.mark.parametrize('moment', ['call:matplotlib.figure:Figure.savefig',
                                    'after:tempfile:mkstemp'],
                         ids=['drawing into it', 'just made'])
@pytest.mark.parametrize('signame, status, word', [('SIGTERM', 143, 'terminated'),
                                                   ('SIGINT', 130, 'interrupted')])
def test_a_signal_while_the_image_is_written_leaves_no_temporary_file(tmpdir, moment,
                                                                      signame, status, word):
    code, out, err = sent(tmpdir, moment, signame, RUN_CHART)
    assert (code, out, err) == (status, '', 'trendchart: %s\n' % word)
    assert sorted(os.listdir(str(tmpdir))) == ['test.log', 'train.log']


# A watch whose run asks for the stop itself at its second read, as Ctrl-C would.
WATCHER = textwrap.dedent('''
    import json, os, signal, sys
    from log.cli.render import chart
    from log.cli.live import watch

    def mine(signum, frame):
        pass
    signal.signal(signal.SIGTERM, mine)
    before = [signal.getsignal(signal.SIGINT), signal.getsignal(signal.SIGTERM)]

    class Series(object):
        iters = [0]

    class View(object):
        path, series = 'train.log', [Series()]

    class Run(object):  # its record read already, unchanged since
        reads = 0
        views = [View()]
        def read(self):
            self.reads += 1
            if self.reads == 2:
                os.kill(os.getpid(), getattr(signal, sys.argv[1]))
            return False

    watch.watch(Run(), 'out.png', chart.Options(size=(2, 2)), show=False, interval=0.05)
    after = [signal.getsignal(signal.SIGINT), signal.getsignal(signal.SIGTERM)]
    print(json.dumps([after[0] is before[0], after[1] is mine]))
''')


@pytest.mark.parametrize('signame', ['SIGINT', 'SIGTERM'])
def test_the_watch_gives_the_signals_back_as_it_found_them(tmpdir, signame):
    done = subprocess.run([sys.executable, '-c', WATCHER, signame], cwd=str(tmpdir),
                          env=python_m_log_env(), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, universal_newlines=True, timeout=120)
    assert (done.returncode, done.stderr) == (0, '')
    assert done.stdout == '[true, true]\n'


def test_the_watch_waits_on_a_clock_that_setting_the_time_does_not_move(monkeypatch):
    real = time.time
    jumps = []

    def set_forward():  # each look at the wall clock finds it an hour later
        jumps.append(3600)
        return real() + sum(jumps)
    monkeypatch.setattr(time, 'time', set_forward)
    started = real()
    assert watch.wait(0.3, watch.Stop()) is True
    assert real() - started >= 0.29


@pytest.mark.parametrize('moment, signame', [
    ('import:log.cli', 'SIGTERM'), ('import:log.cli', 'SIGINT'),
    ('import:log.cli.signals', 'SIGTERM'), ('import:log.cli.signals', 'SIGINT'),
    ('after:log.cli.main:main', 'SIGTERM'), ('after:log.cli.main:main', 'SIGINT')])
def test_a_signal_before_the_handlers_or_as_the_program_ends_is_one_line(tmpdir, moment,
                                                                           signame):
    code, out, err = sent(tmpdir, moment, signame, RUN_CHART)
    word = {'SIGTERM': (143, 'terminated'), 'SIGINT': (130, 'interrupted')}[signame]
    assert (code, err) == (word[0], 'trendchart: %s\n' % word[1])


@pytest.mark.parametrize('moment', ['import:log.cli', 'import:log.cli.options',
                                    'call:log.cli.options:parse_args'])
@pytest.mark.parametrize('signame', ['SIGTERM', 'SIGINT'])
def test_the_console_script_says_a_signal_at_any_moment_of_its_start_in_one_line(
        tmpdir, moment, signame):
    code, out, err = sent(tmpdir, moment, signame, ['--as-console-script'] + RUN_CHART)
    word = {'SIGTERM': (143, 'terminated'), 'SIGINT': (130, 'interrupted')}[signame]
    assert (code, out, err) == (word[0], '', 'trendchart: %s\n' % word[1])


# Ctrl-C or SIGTERM sent again and again, every millisecond, from the moment the chart is
# saved until the process has ended: what it says is one line at most, never a traceback.
STORM_RUNS = 12


@pytest.mark.parametrize('signame', ['SIGINT', 'SIGTERM'])
def test_a_storm_of_signals_while_the_program_ends_prints_no_traceback(tmpdir, signame):
    import signal
    for name in ('train.log', 'test.log'):
        tmpdir.join(name).write(open(os.path.join(EXAMPLES, name)).read())
    number = getattr(signal, signame)
    said = []
    for _ in range(STORM_RUNS):
        child = subprocess.Popen([sys.executable, '-m', 'log'] + RUN_CHART, cwd=str(tmpdir),
                                 env=python_m_log_env(), stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, universal_newlines=True)
        try:
            assert child.stdout.readline() == 'chart.png\n'
            end = time.time() + 10
            while child.poll() is None and time.time() < end:
                try:
                    child.send_signal(number)
                except OSError:
                    break  # gone meanwhile
                time.sleep(0.001)
            err = child.communicate(timeout=30)[1]
        finally:
            if child.poll() is None:
                child.kill()
                child.wait()
        said.append((child.returncode, err))
    word = 'trendchart: %s\n' % {'SIGINT': 'interrupted', 'SIGTERM': 'terminated'}[signame]
    # Ended before the storm hit it, or by the storm with its line and status.
    assert [s for s in said if s not in [(0, ''), (128 + number, word)]] == []
