"""The runs table of a chart of many runs, in place of the title band's line per run: a row
per run (its label in its colour, the facts that differ between runs, then where it stands),
drawn beside the panels and never wider than MAX_WIDTH of the figure, so never more than a
quarter of the image. Its font is made smaller until every row fits the height; columns that
do not fit the width are left out, the last facts first; rows that still do not fit are
summed up in a last row."""
from __future__ import division

from log.cli.model.reading import HYPERPARAMETERS
from log.cli.render.colours import MANY_RUNS
from log.cli.render.titles import display_name

MAX_WIDTH = 0.25  # of the figure's width
FONT_SIZES = (8, 7, 6, 5)  # points, tried in turn
COLUMNS_FONT = 7  # points: the smallest font taken to fit in one more column
PAD = 6.0  # pixels between columns, and around the table
GID = 'runs-table'
MAX_CELL = 24  # characters


def shown_for(runs):
    return len(runs) >= MANY_RUNS


def shortened(value):
    """A cell's text, of at most MAX_CELL characters: a long one's end (a path's file
    name)."""
    text = display_name(value if isinstance(value, (bytes, type(u''))) else str(value))
    return text if len(text) <= MAX_CELL else u'\u2026' + text[1 - MAX_CELL:]


def where(run):
    progress = run.progress
    if progress.last_iteration is None:
        return 'no record'
    if progress.max_iter is not None:
        return '%d/%d' % (progress.last_iteration, progress.max_iter)
    return '%d' % progress.last_iteration


def columns_of(runs):
    """[(heading, [cell per run])]: the run, the facts that differ between runs (a fact a
    run lacks is '-'), then where each run stands (its last iteration)."""
    found = [('run', [shortened(run.label) for run in runs])]
    names = set(name for run in runs for name in run.facts.parameters)
    for name in [n for n in HYPERPARAMETERS if n in names]:
        cells = [shortened(run.facts.parameters.get(name, '-')) for run in runs]
        if len(set(cells)) > 1:
            found.append((name, cells))
    found.append(('iteration', [where(run) for run in runs]))
    return found


class RunsTable(object):
    """The table's texts in a figure, placed by place() once the title's band is known."""

    def __init__(self, fig, runs, colours, highlight=()):
        self.fig = fig
        self.columns = columns_of(runs)
        self.colours = colours
        self.bold = [run.label in highlight for run in runs]  # the rows of --highlight
        self.texts = []

    def clear(self):
        for text in self.texts:
            text.remove()
        self.texts = []

    def place(self, renderer, top):
        """Draws the table from `top` (a fraction of the figure's height) down at the right
        edge; its width as a fraction of the figure's."""
        width = self.fig.get_figwidth() * self.fig.dpi
        height = self.fig.get_figheight() * self.fig.dpi
        room = top * height - 2 * PAD
        rows = len(self.columns[0][1])
        # The largest font at which every row and every column fits, down to
        # COLUMNS_FONT; else the largest at which the rows do (the last columns left out),
        # else the smallest.
        chosen = None
        for size in FONT_SIZES:
            if chosen and size < COLUMNS_FONT:
                break
            widths, line = self.measure(renderer, size)
            if (rows + 1) * line > room:
                continue
            chosen = chosen or (size, widths, line)
            if sum(widths) + PAD * (len(widths) - 1) <= MAX_WIDTH * width - 2 * PAD:
                chosen = size, widths, line
                break
        size, widths, line = chosen or (size, widths, line)
        self.clear()
        fits = max(2, int(room // line) - 1)  # rows below the heading
        cut = rows > fits
        shown = fits - 1 if cut else rows
        # Columns from the first, while they fit (the run's label always).
        kept, used = [], 0.0
        for k, column_width in enumerate(widths):
            if k and used + column_width + PAD > MAX_WIDTH * width - PAD:
                continue  # a narrower one after it may fit
            kept.append(k)
            used += column_width + (PAD if k else 0)
        used = min(used, MAX_WIDTH * width - 2 * PAD)
        left = width - PAD - used
        x = left
        for k in kept:
            heading, cells = self.columns[k]
            texts = [heading] + cells[:shown]
            if cut and k == 0:
                texts.append('... %d more' % (rows - shown))
            for row, text in enumerate(texts):
                colour = self.colours[row - 1] if k == 0 and 0 < row <= shown else 'black'
                self.texts.append(self.fig.text(
                    x / width, (top * height - PAD - row * line) / height, text,
                    ha='left', va='top', fontsize=size, color=colour, gid=GID,
                    fontweight='bold' if row == 0 or 0 < row <= shown and self.bold[row - 1]
                    else 'normal', clip_on=True))
            x += widths[k] + PAD
        return (used + 2 * PAD) / width

    def measure(self, renderer, size):
        """The width of each column and the height of a row, in pixels, at the font size."""
        probe = self.fig.text(0, 0, '', fontsize=size, fontweight='bold')
        widths = []
        try:
            for heading, cells in self.columns:
                longest = max([heading] + cells, key=len)
                probe.set_text(longest + 'M')
                widths.append(probe.get_window_extent(renderer).width)
            probe.set_text('Mg')
            line = probe.get_window_extent(renderer).height * 1.15
        finally:
            probe.remove()
        return widths, line
