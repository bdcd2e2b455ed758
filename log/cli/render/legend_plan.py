"""The legend's font size and columns worked out from its entries, before it is made: each
label measured once per font size, and a legend's width and height reckoned as matplotlib
lays it out (columns filled in turn, the first ones a row longer; each column as wide as its
widest label and a handle; the spacings of matplotlib's settings), so that the chart builds
one legend per draw, whatever the number of its entries."""
from __future__ import division


def columns_of(count, columns):
    """The (first, end) entries of each column of a legend of `count` entries."""
    rows, longer = divmod(count, columns)
    found, first = [], 0
    for column in range(columns):
        end = first + rows + (1 if column < longer else 0)
        if end > first:
            found.append((first, end))
        first = end
    return found


def reckoned(widths, line, font, columns):
    """(width, height) in pixels of a legend of labels `widths` wide and rows `line` high,
    at the font size in pixels, in the columns."""
    from matplotlib import rcParams
    parts = columns_of(len(widths), columns)
    handle = (rcParams['legend.handlelength'] + rcParams['legend.handletextpad']) * font
    width = sum(max(widths[first:end]) + handle for first, end in parts) \
        + rcParams['legend.columnspacing'] * font * (len(parts) - 1) \
        + 2 * rcParams['legend.borderpad'] * font
    rows = max(end - first for first, end in parts) if parts else 0
    height = rows * line + max(rows - 1, 0) * rcParams['legend.labelspacing'] * font \
        + 2 * rcParams['legend.borderpad'] * font
    return width, height


def measure(fig, renderer, labels, size):
    """(the width of each label, a row's height, the font size) in pixels, at the size."""
    probe = fig.text(0, 0, '', fontsize=size)
    try:
        widths = []
        for label in labels:
            probe.set_text(label)
            widths.append(probe.get_window_extent(renderer).width)
        probe.set_text('Mg')
        line = probe.get_window_extent(renderer).height
        font = probe.get_fontsize() * fig.dpi / 72.0
    finally:
        probe.remove()
    return widths, line, font


def planned(fig, renderer, labels, sizes, room_width, room_height, most_height):
    """(font size, columns, entries): the first size of `sizes` at which the most columns
    that fit `room_width` leave the legend within `room_height` (else the last size), the
    columns as many as fit (one when none does), and how many entries fit `most_height`
    (all of them, or fewer: the rest are said in a last entry)."""
    count = max(len(labels), 1)
    for size in sizes:
        widths, line, font = measure(fig, renderer, labels, size) if labels else ([0.0], 0, 0)
        columns = next((c for c in range(count, 0, -1)
                        if reckoned(widths, line, font, c)[0] <= room_width), 1)
        if reckoned(widths, line, font, columns)[1] <= room_height:
            break
    entries = len(labels)
    while entries > columns and reckoned(widths[:entries], line, font, columns)[1] > most_height:
        entries -= columns
    return size, columns, entries
