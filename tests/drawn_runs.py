# Runs read and drawn in this process, as the command line draws them: the figure and its
# panels, for the tests of the run chart.
from log.cli.render import chart
from log.cli.model.run import Run
from log.cli.sources import opening as sources


def view_of(train_log, test_log='', names=None, label='run', kinds=None):
    """One run, read to its end."""
    view = Run(label, sources.open_run(train_log, test_log, names), kinds or {})
    view.poll(final=True)
    view.finish()
    return view


def drawn_runs(views, options=None):
    options = options or chart.Options()
    fig = chart.new_figure(options)
    chart.draw(fig, views, options)
    return fig


def panel(fig, name):
    """The panel whose y axis is so named."""
    found = [ax for ax in fig.axes if ax.get_ylabel() == name]
    assert len(found) == 1, [ax.get_ylabel() for ax in fig.axes]
    return found[0]


def lines_by_label(fig):
    """Every labelled line of the figure, by label (a label names one line)."""
    found = {}
    for ax in fig.axes:
        for line in ax.get_lines():
            if not line.get_label().startswith('_'):
                assert line.get_label() not in found, line.get_label()
                found[line.get_label()] = (ax, line)
    return found
