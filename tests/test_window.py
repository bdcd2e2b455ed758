# The report in a real window: under Xvfb with the TkAgg back end, the window
# is closed while show waits, and the image must still hold the chart.
import json
import os
import shutil
import sys
import textwrap

from chart_image import (BBOX_BLUE, CLS_ORANGE, TEST_GREEN, is_uniform, open_jpeg,
                         pixels_near)
from conftest import EXAMPLES
from isolated import BUILD
from versions import subprocess

# Runs in a fresh interpreter on the display. Each new figure's window is
# closed 1.5 s later the way a window manager's close button does it: Tk's
# WM_DELETE_WINDOW handler if one is set, else destroying the window.
CHILD = textwrap.dedent('''
    import json, sys
    import matplotlib.pyplot as plt
    import log.trendchart as trendchart

    train_log, test_log, control_image = sys.argv[1:]
    viewable, left = [], []

    def close_like_a_user(window):
        viewable.append(bool(window.winfo_viewable()))
        handler = window.protocol('WM_DELETE_WINDOW')
        if handler:
            window.tk.call(handler)
        else:
            window.destroy()
        left.append(plt.get_fignums())

    real_figure = plt.figure

    def figure(*args, **kwargs):
        fig = real_figure(*args, **kwargs)
        window = fig.canvas.manager.window
        window.after(1500, close_like_a_user, window)
        return fig

    plt.figure = figure
    trendchart.show_logs(train_log, test_log)
    plt.savefig(control_image)  # pyplot's own savefig, once the window is gone
    print(json.dumps({'backend': plt.get_backend(), 'viewable': viewable, 'left': left}))
''')


def test_closing_the_window_keeps_the_chart_in_the_image(display, tmpdir):
    for name in ('train.log', 'test.log'):
        shutil.copy(os.path.join(EXAMPLES, name), str(tmpdir.join(name)))
    control = str(tmpdir.join('control.jpg'))
    env = dict(os.environ, DISPLAY=display, MPLBACKEND='TkAgg', PYTHONPATH=BUILD)
    child = subprocess.run([sys.executable, '-c', CHILD, 'train.log', 'test.log', control],
                           cwd=str(tmpdir), env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=120, universal_newlines=True)
    assert child.returncode == 0, child.stderr
    seen = json.loads(child.stdout.splitlines()[-1])
    assert seen['backend'] == 'TkAgg'
    assert seen['viewable'] == [True]  # one window, and it was on screen when closed
    assert seen['left'] == [[]]  # closing it took the figure out of pyplot

    image = open_jpeg(str(tmpdir.join('train.log.jpg')))
    assert not is_uniform(image)
    assert len(image.getcolors(1 << 24)) > 1000
    for colour in (BBOX_BLUE, CLS_ORANGE, TEST_GREEN):
        assert pixels_near(image, colour) > 100, colour
    # What the old save through pyplot would have written: proof the checks can tell.
    assert is_uniform(open_jpeg(control))
