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
    from log.cli.render import chart
    from log.cli import main as cli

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


# A zoom the way the toolbar makes one (the view before it pushed as home, then the new
# one), and later the home button: what each redraw then shows is told on standard error.
ZOOMING_CHILD = textwrap.dedent('''
    import sys
    from log.cli.render import chart
    from log.cli import main as cli

    real_draw = chart.draw
    drawn = []

    def draw(fig, runs, options):
        axes = real_draw(fig, runs, options)
        drawn.append(axes[0])
        toolbar = fig.canvas.manager.toolbar
        ax = axes[0]
        sys.stderr.write('drawn %d %g:%g %s\\n' % ((len(drawn),) + tuple(ax.get_ylim())
                                                  + (ax is drawn[0],)))
        sys.stderr.flush()
        if len(drawn) == 1:
            toolbar.push_current()
            ax.set_ylim(2.0, 3.0)
            toolbar.push_current()
        elif len(drawn) == 2:
            fig.canvas.get_tk_widget().after(0, toolbar.home)
        return axes

    chart.draw = draw
    sys.exit(cli.main(sys.argv[1:]))
''')


def test_a_zoom_stays_across_redraws_and_home_goes_back_to_the_chart(display, tmpdir):
    path = tmpdir.join('train.csv')

    def records(first, last):
        return ''.join('%d,%d,0.1,%g,1,1,1\n' % (20 * n, n, 1.0 + n) for n in range(first, last))

    path.write(TRAIN_CAPTION + '\n' + records(0, 10))
    env = python_m_log_env(DISPLAY=display, MPLBACKEND='TkAgg')
    child = subprocess.Popen([sys.executable, '-c', ZOOMING_CHILD, 'train.csv', '--watch',
                              '--interval', '0.2', '--output', 'out.png'],
                             cwd=str(tmpdir), env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
    seen = []
    with killed_if_left(child):
        for first, last in ((None, None), (10, 20), (20, 40)):
            if first is not None:
                time.sleep(1.0)  # the zoom, or the home button, done meanwhile
                with open(str(path), 'a') as log:
                    log.write(records(first, last))
            seen.append(child.stderr.readline().decode().split(' ', 2))
        child.send_signal(signal.SIGINT)
        stdout, stderr = child.communicate(timeout=30)
    assert child.returncode == 0, stderr
    (_, _, first), (_, _, zoomed), (_, _, home) = seen
    # The same panel each time: its data taken, the figure not drawn anew.
    assert [view.endswith(' True\n') for view in (first, zoomed, home)] == [True] * 3
    assert zoomed.startswith('2:3 ')
    assert not home.startswith('2:3 ') and home != first
