"""--watch: the run chart redrawn whenever the logs grow, until Ctrl-C, SIGTERM or the closed
window ends it cleanly, the last chart saved; a log not yet there, empty or only begun is
waited for. With a window, the GUI's own event loop drives it (gui_loop.py)."""
import os
import sys
import time

from log.cli.render import chart
from log.cli.live import gui_loop
from log.cli import signals
from log.cli.live import waiting
from log.cli.errors import LogError
from log.cli.files import save_atomically
from log.cli.runs import NoRunLeft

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


def watch(run, output, options, show, interval, out=None, err=None, stop=None, pending=None):
    """Redraws the runs (runs.Runs) whenever their logs change, until Ctrl-C (or the window
    is closed). The runs still waited for (pending: a Pending) join as their logs show what
    they are; till then each change of what is waited for is said on err. Headless, every
    redraw rewrites the image; with a window, the last chart is saved at the end. Each
    saved image is reported as a line: its path and what the runs hold, where they
    stand. Ctrl-C and SIGTERM are the watch's own until it ends, then handled as before
    it."""
    out, err = out or sys.stdout, err or sys.stderr
    if stop is not None:
        return follow(run, output, options, show, interval, out, err, stop, pending)
    stop = Stop()
    previous = signals.take_over(stop)
    try:
        return follow(run, output, options, show, interval, out, err, stop, pending)
    finally:
        signals.give_back(previous)


def follow(run, output, options, show, interval, out, err, stop, pending):
    if show and (gui_loop.display_missing() or gui_loop.file_backend()):
        err.write('trendchart: no display: writing %s at each redraw instead of showing '
                  'a window\n' % output)
        err.flush()
        gui_loop.use_file_backend()
        show = False
    import matplotlib.pyplot as plt
    follower = Follower(run, pending or Pending([], None), output, options, show, out, err)
    try:
        if show:
            gui_loop.run(follower.fig, follower.step, interval, stop, monotonic)
        else:
            while not stop.requested:
                follower.step()
                if not wait(interval, stop):
                    break
        if follower.drawn and show:
            save_reported(follower.fig, output, run.status(), out)
    finally:
        plt.close(follower.fig)


class Pending(object):
    """The runs a watch waits for, (spec, label) each: a run opens (open_view(spec, label))
    once its logs show what they are (waiting.py). Each of found() gives the runs that
    have appeared in a folder (one of folders) since it was last asked."""

    def __init__(self, waited, open_view, found=(), folders=()):
        self.waited = list(waited)
        self.open_view = open_view
        self.found, self.folders = list(found), list(folders)

    def open_ready(self, run_set, say):
        """Adds the runs whose logs are ready to run_set; says what the others wait for.
        True when a run was added."""
        added = False
        for look in self.found:
            self.waited += look()
        for spec, label in list(self.waited):
            try:
                waited = waiting.first_pending([spec.train_log, spec.test_log])
                if waited is not None:
                    say(*waited)
                    continue
                self.waited.remove((spec, label))
                run_set.views.append(self.open_view(spec, label))
                added = True
            except LogError as error:
                run_set.report(error)
                run_set.failed = True
        if not run_set.views and not self.waited:
            if not self.found:
                raise NoRunLeft()
            for folder in self.folders:
                say(folder, 'no log in it yet: waiting for one to appear')
        return added


class Follower(object):
    """One step of a watch: the runs waited for opened once ready, the logs read, and the
    chart redrawn when they changed."""

    def __init__(self, run, pending, output, options, show, out, err):
        self.run, self.pending = run, pending
        self.output, self.options, self.show = output, options, show
        self.out, self.err = out, err
        self.fig = chart.new_figure(options, window=show)
        self.drawn = False
        self.said = set()

    def say(self, path, reason):
        """A status line whenever what the watch waits for in a log changes."""
        if (path, reason) not in self.said:
            self.said = set(said for said in self.said if said[0] != path)
            self.said.add((path, reason))
            self.err.write('trendchart: %s: %s\n' % (path, reason))
            self.err.flush()

    def step(self):
        added = self.pending.open_ready(self.run, self.say)
        changed = self.run.read() or added
        if changed and redraw(self.fig, self.run.tables(), self.options):
            self.drawn = True
            if self.show:
                self.fig.canvas.draw_idle()
            else:
                save_reported(self.fig, self.output, self.run.status(), self.out)
        if not self.drawn:
            for view in self.run.views:
                if not any(len(s.iters) for s in view.series):
                    self.say(view.path, 'waiting for its first record')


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


def wait(interval, stop):
    """Sleeps until the next read in short steps, so that Ctrl-C is acted on at once.
    False once a stop was asked for."""
    end = monotonic() + interval
    while not stop.requested:
        step = min(0.1, end - monotonic())
        if step <= 0:
            return True
        time.sleep(step)
    return False
