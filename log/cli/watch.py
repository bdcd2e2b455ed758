"""--watch: the run chart redrawn whenever the logs grow, until Ctrl-C, SIGTERM or the closed
window ends it cleanly, the last chart saved; a log not yet there, empty or only begun is
waited for."""
import signal
import sys
import time

from log.cli import chart, gui_loop, waiting
from log.cli.files import save_atomically

INTERVAL = 2.0  # seconds between two reads


class Stop(object):
    """Ctrl-C (or SIGTERM) during --watch: noted, and acted on between two steps, so that
    an image being written is finished first."""

    def __init__(self):
        self.requested = False

    def __call__(self, signum, frame):
        self.requested = True

    def install(self):
        for name in ('SIGINT', 'SIGTERM'):
            signal.signal(getattr(signal, name), self)


def watch(open_run, paths, output, options, show, interval, out=None, err=None, stop=None):
    """Redraws the run whenever its logs change, until Ctrl-C (or the window is closed).
    open_run() opens the logs, once the logs at paths show what they are (waiting.py); till
    then each change of what is waited for is said on err. Headless, every redraw rewrites
    the image; with a window, the last chart is saved at the end. Each saved image is
    reported as a line: its path and what it holds. Returns the run, or None if it was
    never opened."""
    out = out or sys.stdout
    err = err or sys.stderr
    if stop is None:
        stop = Stop()
        stop.install()
    if show and (gui_loop.display_missing() or gui_loop.file_backend()):
        err.write('trendchart: no display: writing %s at each redraw instead of showing '
                  'a window\n' % output)
        err.flush()
        gui_loop.use_file_backend()
        show = False
    import matplotlib.pyplot as plt
    follower = Follower(open_run, paths, output, options, show, out, err)
    try:
        if show:
            gui_loop.run(follower.fig, follower.step, interval, stop, time.time)
        else:
            while not stop.requested:
                follower.step()
                if not wait(interval, stop):
                    break
        if follower.drawn and show:
            save_reported(follower.fig, output, follower.tables, out)
    finally:
        plt.close(follower.fig)
    return follower.run


class Follower(object):
    """One step of a watch: the logs opened once they show what they are, read, and the
    chart redrawn when they changed."""

    def __init__(self, open_run, paths, output, options, show, out, err):
        self.open_run, self.paths = open_run, paths
        self.output, self.options, self.show = output, options, show
        self.out, self.err = out, err
        self.fig = chart.new_figure(options)
        self.run = None
        self.drawn, self.tables = False, None
        self.said = None

    def say(self, path, reason):
        """A status line whenever what the watch waits for changes."""
        if (path, reason) != self.said:
            self.said = (path, reason)
            self.err.write('trendchart: %s: %s\n' % (path, reason))
            self.err.flush()

    def step(self):
        if self.run is None:
            waited = waiting.first_pending(self.paths)
            if waited is not None:
                self.say(*waited)
                return
            self.run = self.open_run()
            self.run.read()
            changed = True
        else:
            changed = self.run.read()
        if not changed:
            return
        self.tables = self.run.tables()
        if redraw(self.fig, self.tables, self.options):
            self.drawn = True
            self.said = None
            if self.show:
                self.fig.canvas.draw_idle()
            else:
                save_reported(self.fig, self.output, self.tables, self.out)
        elif not self.drawn:
            train, test = self.tables
            records = len(train['iters']) + (len(test['iters']) if test is not None else 0)
            self.say(self.run.train_source.path, 'waiting for its first record' if not records
                     else 'waiting for a value to draw')


def save_reported(fig, output, tables, out):
    save_atomically(fig, output)
    out.write('%s: %s\n' % (output, summary(*tables)))
    out.flush()


def summary(train, test):
    """What the tables hold, in a few words."""
    parts = [counted(len(train['iters']), 'training record')]
    if len(train['iters']):
        parts[0] += ' up to iteration %d' % train['iters'][-1]
    if test is not None:
        parts.append(counted(len(test['iters']), 'test record'))
    return ', '.join(parts)


def counted(count, noun):
    return '%d %s%s' % (count, noun, '' if count == 1 else 's')


def redraw(fig, tables, options):
    """False while there is nothing to draw (a run that has just started, or started
    again): the last chart then stays as it is."""
    train, test = tables
    try:
        chart.draw(fig, train, test, options)
    except ValueError:
        return False
    return True


def wait(interval, stop):
    """Sleeps until the next read in short steps, so that Ctrl-C is acted on at once.
    False once a stop was asked for."""
    end = time.time() + interval
    while not stop.requested:
        step = min(0.1, end - time.time())
        if step <= 0:
            return True
        time.sleep(step)
    return False
