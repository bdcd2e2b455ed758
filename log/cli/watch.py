"""--watch: the run chart redrawn whenever the logs grow, until Ctrl-C, SIGTERM or the closed
window ends it cleanly, the last chart saved."""
import os
import sys
import time

from log.cli import chart, signals
from log.cli.files import save_atomically

INTERVAL = 2.0  # seconds between two reads

# Waits are timed on a clock that setting the system's time does not move; Python 2.7 has no
# time.monotonic, and the elapsed time of os.times() (in 1/100 s on Linux) is such a clock.
monotonic = getattr(time, 'monotonic', None) or (lambda: os.times()[4])


class Stop(object):
    """Ctrl-C (or SIGTERM) during --watch: noted, and acted on between two steps, so that
    an image being written is finished first."""

    def __init__(self):
        self.requested = False

    def __call__(self, signum, frame):
        self.requested = True


def watch(run, output, options, show, interval, out=None, stop=None):
    """Redraws the runs (runs.Runs) whenever their logs change, until Ctrl-C (or the window
    is closed). Headless, every redraw rewrites the image; with a window, the last chart is
    saved at the end. Each saved image is reported as a line: its path and what the runs
    hold, where they stand. Ctrl-C and SIGTERM are the watch's own until it ends, then
    handled as before it."""
    if stop is not None:
        return follow(run, output, options, show, interval, out or sys.stdout, stop)
    stop = Stop()
    previous = signals.take_over(stop)
    try:
        return follow(run, output, options, show, interval, out or sys.stdout, stop)
    finally:
        signals.give_back(previous)


def follow(run, output, options, show, interval, out, stop):
    import matplotlib.pyplot as plt
    fig = chart.new_figure(options)
    drawn, tables = False, None
    while not stop.requested:
        if run.read():
            tables = run.tables()
            if redraw(fig, tables, options):
                drawn = True
                if not show:
                    save_reported(fig, output, run.status(), out)
        if not wait(interval, stop, fig if show else None):
            break
    if drawn and show:
        save_reported(fig, output, run.status(), out)
    plt.close(fig)


def save_reported(fig, output, status, out):
    save_atomically(fig, output)
    out.write('%s: %s\n' % (output, status))
    out.flush()


def redraw(fig, tables, options):
    """False while there is nothing to draw (a run that has just started, or started
    again): the last chart then stays as it is."""
    try:
        chart.draw(fig, tables, options)
    except ValueError:
        return False
    return True


def wait(interval, stop, fig):
    """Waits for the next read in short steps, keeping a window responsive. False once the
    window has been closed."""
    import matplotlib.pyplot as plt
    end = monotonic() + interval
    while not stop.requested:
        step = min(0.1, end - monotonic())
        if step <= 0:
            break
        if fig is None:
            time.sleep(step)
        else:
            if not plt.fignum_exists(fig.number):
                return False
            plt.pause(step)
    return True
