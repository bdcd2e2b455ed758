# --watch in a real window (Xvfb, TkAgg) while nothing changes: the GUI's own event loop
# sleeps between its timer's ticks, so the process's CPU time hardly grows.
import os
import signal
import sys
import textwrap
import time

from isolated import killed_if_left, python_m_log_env
from shared import TRAIN_CAPTION
from versions import subprocess

IDLE_SHARE = 0.02  # of one core
MEASURED = 6.0  # seconds

# The command line, telling on standard error when it has drawn the chart.
CHILD = textwrap.dedent('''
    import sys
    from log.cli import chart, main as cli

    real_draw = chart.draw

    def draw(fig, runs, options):
        axes = real_draw(fig, runs, options)
        sys.stderr.write('drawn\\n')
        sys.stderr.flush()
        return axes

    chart.draw = draw
    sys.exit(cli.main(sys.argv[1:]))
''')


def cpu_seconds(pid):
    """The process's own CPU time so far (user and system), as the kernel counts it."""
    with open('/proc/%d/stat' % pid) as stat:
        fields = stat.read().rsplit(')', 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / float(os.sysconf('SC_CLK_TCK'))


def test_a_watch_in_a_window_idles_while_nothing_changes(display, tmpdir):
    tmpdir.join('train.csv').write(TRAIN_CAPTION + '\n' + ''.join(
        '%d,%d,0.1,%g,%g,%g,%g\n' % (20 * n, n, 1.0 / (n + 1), 0.5, 0.3, 0.2)
        for n in range(2000)))
    env = python_m_log_env(DISPLAY=display, MPLBACKEND='TkAgg')
    child = subprocess.Popen([sys.executable, '-c', CHILD, 'train.csv', '--watch',
                              '--interval', '0.5', '--output', 'out.png'],
                             cwd=str(tmpdir), env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
    with killed_if_left(child):
        assert child.stderr.readline() == b'drawn\n'
        time.sleep(1.5)  # the window shown and painted
        cpu, wall = cpu_seconds(child.pid), time.time()
        time.sleep(MEASURED)
        share = (cpu_seconds(child.pid) - cpu) / (time.time() - wall)
        child.send_signal(signal.SIGINT)
        stdout, stderr = child.communicate(timeout=30)
    assert child.returncode == 0, stderr
    assert share <= IDLE_SHARE, 'the idle watch took %.1f %% of a core' % (100 * share)
    assert stdout.decode().splitlines()[0] == (
        'out.png: 2000 training records; iteration 39980, elapsed 0:33:19, 20 it/s')
