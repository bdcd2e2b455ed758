"""The watch in a window: its steps driven by a timer of the GUI's own event loop, which
sleeps between events, so a watch of a log that does not change costs next to nothing.
Also whether a window can be shown at all."""
import os
import sys

TICK_MS = 100  # how soon Ctrl-C or SIGTERM is acted on
# Back ends that draw into files only.
FILE_BACKENDS = ('agg', 'cairo', 'pdf', 'pgf', 'ps', 'svg', 'template')


def display_missing():
    """True where a window cannot be opened: no X or Wayland display on a Unix system
    (macOS and Windows always have one)."""
    if sys.platform.startswith('darwin') or os.name == 'nt':
        return False
    return not (os.environ.get('DISPLAY') or os.environ.get('WAYLAND_DISPLAY'))


def file_backend():
    """True when matplotlib's back end draws into files only (MPLBACKEND=Agg, say)."""
    import matplotlib
    backend = str(matplotlib.get_backend()).lower()
    return backend in FILE_BACKENDS


def use_file_backend():
    import matplotlib
    if 'matplotlib.pyplot' in sys.modules:
        import matplotlib.pyplot as plt
        plt.switch_backend('Agg')
    else:
        matplotlib.use('Agg')


def run(fig, step, interval, stop, clock):
    """Shows fig and calls step() at once and then every interval seconds from the event
    loop, until stop.requested (Ctrl-C, SIGTERM) or the window is closed. What step()
    raises ends the loop and is raised here: the GUI would only print it."""
    import matplotlib.pyplot as plt
    failed = []
    last = [None]
    timer = fig.canvas.new_timer(interval=TICK_MS)

    def tick():
        if stop.requested or failed:
            timer.stop()
            plt.close(fig)
            return
        now = clock()
        if last[0] is not None and now - last[0] < interval:
            return
        last[0] = now
        try:
            step()
        except BaseException as error:
            failed.append(error)
            timer.stop()
            plt.close(fig)

    timer.add_callback(tick)
    tick()
    if failed:
        raise failed[0]
    timer.start()
    plt.show(block=True)
    timer.stop()
    if failed:
        raise failed[0]
