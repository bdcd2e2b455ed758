"""The run chart's figure laid out once drawn: the title above, the legend below the panels,
no text, legend or panel overlapping another, and no axis keeping tick labels that touch."""
from __future__ import division

import warnings

from log.cli.render import legend_plan

PAD = 6.0  # pixels between neighbours
LEGEND_SIZES = ('small', 'x-small', 'xx-small')  # tried in turn until the legend fits
MAX_LEGEND = 0.15  # of the figure's height
MOST_LEGEND = 0.4  # of the figure's height: the entries beyond are counted in a last one
SQUEEZED = 0.8  # a pass of the layout that leaves a panel this much lower is undone


def renderer_of(fig):
    canvas = fig.canvas
    if not hasattr(canvas, 'get_renderer'):
        from matplotlib.backends.backend_agg import FigureCanvasAgg
        canvas = FigureCanvasAgg(fig)
    return canvas.get_renderer()


def arrange(fig, title, handles, labels, table=None):
    """Lays the figure out so that no text, legend or panel overlaps another: the title
    takes a band at the top (its font made smaller until it fits the width), a runs table
    (runs_table.RunsTable) the right edge below it, the legend a band below the panels, in
    as many columns as fit their width, and the panels are laid out tightly in the rest.
    The legend's band never shrinks in a figure redrawn (a watch), so the panels do not
    jump when an entry comes and goes."""
    renderer = renderer_of(fig)
    width = fig.get_figwidth() * fig.dpi

    def extent(artist):
        return artist.get_window_extent(renderer)

    # A text's extent is known without drawing the figure.
    while extent(title).width > width - 2 * PAD and title.get_fontsize() > 6:
        title.set_fontsize(title.get_fontsize() - 1)
    right = 1.0
    if table is not None:
        top = 1 - (title.get_window_extent(renderer).height + 2 * PAD) / (
            fig.get_figheight() * fig.dpi)
        right -= table.place(renderer, top)
    if getattr(fig, '_trendchart_layout', None) is not None:
        fig._trendchart_layout[1].remove()  # the figure's legend until now
    size, columns, entries = legend_plan.planned(
        fig, renderer, labels, LEGEND_SIZES, right * width - 2 * PAD,
        MAX_LEGEND * fig.bbox.height, MOST_LEGEND * fig.bbox.height)
    while True:
        shown = cut_legend(handles, labels, entries) if entries < len(labels) \
            else (handles, labels)
        legend = fig.legend(*shown, loc='lower center', ncol=columns, fontsize=size,
                            borderaxespad=0, frameon=False,
                            bbox_to_anchor=(right / 2, PAD / fig.bbox.height),
                            bbox_transform=fig.transFigure)
        # Laid out (matplotlib 2 places its texts only when it is drawn) and measured: a
        # reckoning a little short takes a column fewer, or a row fewer.
        draw_unrendered(legend, renderer)
        if columns > 1 and extent(legend).width > right * width - 2 * PAD:
            columns -= 1
        elif entries > columns and extent(legend).height > MOST_LEGEND * fig.bbox.height:
            entries -= columns
        else:
            break
        legend.remove()
    fig._trendchart_layout = title, legend, right
    relayout(fig, renderer)
    return legend


def cut_legend(handles, labels, entries):
    """The first entries of the curves, a last one that counts the rest, and the marks'
    entries (artists.MARK_TEXTS), `entries` in all."""
    from matplotlib.lines import Line2D
    from log.cli.render.artists import MARK_TEXTS
    marks = set(text for _, text in MARK_TEXTS)
    kept = [k for k, label in enumerate(labels) if label in marks]
    curves = [k for k in range(len(labels)) if k not in kept]
    room = max(0, entries - len(kept) - 1)
    more = Line2D([], [], linestyle='none')
    return ([handles[k] for k in curves[:room]] + [more] + [handles[k] for k in kept],
            [labels[k] for k in curves[:room]] + ['... %d more' % (len(curves) - room)]
            + [labels[k] for k in kept])


def ticks_of(fig):
    """Where the ticks are: the same ticks, the same tick labels."""
    return [tuple(axis.get_majorticklocs()) for ax in fig.axes for axis in (ax.xaxis, ax.yaxis)]


def relayout(fig, renderer=None):
    """The panels laid out again between the title and the legend (after new data: the
    tick labels may have grown); nothing to do while the ticks stay where they were and
    none had to be spread."""
    restore_ticks(fig)
    ticks = ticks_of(fig)
    if renderer is None and ticks == getattr(fig, '_trendchart_ticks', None) and not getattr(
            fig, '_trendchart_spread', False):
        return
    renderer = renderer or renderer_of(fig)
    height = fig.get_figheight() * fig.dpi
    title, legend, right = fig._trendchart_layout
    top = 1 - (title.get_window_extent(renderer).height + 2 * PAD) / height
    band = legend.get_window_extent(renderer).height if legend.get_texts() else 0.0
    band = max(band + 2 * PAD, getattr(fig, '_trendchart_band', 0.0))
    fig._trendchart_band = band
    fig._trendchart_ticks = ticks
    fig._trendchart_spread = False
    fit_labels(fig, renderer, (top - band / height) * height)
    # Until it settles: where a panel lands changes its ticks, and fewer tick labels
    # (spread_ticks) need less room. A pass that only squeezes the panels (a label
    # longer than a panel is high) is undone.
    for attempt in range(3):
        before = [ax.get_position() for ax in fig.axes]
        ticks_before = ticks_of(fig)
        with warnings.catch_warnings():
            warnings.simplefilter('ignore')
            fig.tight_layout(rect=(0, min(band / height, 0.5), right, top))
        no_layout_engine(fig)
        if attempt and min(ax.get_position().height for ax in fig.axes) < SQUEEZED * min(
                box.height for box in before):
            for ax, box in zip(fig.axes, before):
                ax.set_position(box)
            break
        spread = spread_ticks(fig, renderer)
        fig._trendchart_spread = fig._trendchart_spread or spread
        if not spread and ticks_of(fig) == ticks_before:
            break


def no_layout_engine(fig):
    """The panels stay where the layout put them: a figure that keeps the placeholder of a
    layout engine (matplotlib 3.6 on) is drawn twice by every savefig."""
    if hasattr(fig, 'set_layout_engine'):
        fig.set_layout_engine(None)


def draw_unrendered(artist, renderer):
    """The figure (or a legend) laid out as drawn (ticks and their labels placed) without
    painting a pixel, where matplotlib can (3.4 on)."""
    disabled = getattr(renderer, '_draw_disabled', None)
    if disabled is None:
        artist.draw(renderer)
        return
    with disabled():
        artist.draw(renderer)


def fit_labels(fig, renderer, room):
    """A panel's y label no longer than the panel can be high: its font made smaller."""
    share = room / max(1, len(fig.axes))
    for ax in fig.axes:
        label = ax.yaxis.label
        while label.get_window_extent(renderer).height > share * 0.9 and \
                label.get_fontsize() > 6:
            label.set_fontsize(label.get_fontsize() - 1)


def restore_ticks(fig):
    """Each axis' own ticks again, where spread_ticks had thinned them for other data."""
    for ax in fig.axes:
        for axis in (ax.xaxis, ax.yaxis):
            default = getattr(axis, '_trendchart_default', None)
            if default is not None:
                axis.set_major_locator(default[0])
                axis.set_minor_formatter(default[1])
                del axis._trendchart_default


def drawn_tick_labels(axis, minor=False):
    low, high = sorted(axis.get_view_interval())
    locations = axis.get_minorticklocs() if minor else axis.get_majorticklocs()
    return [label for location, label in zip(locations, axis.get_ticklabels(minor))
            if low <= location <= high and label.get_visible() and label.get_text()]


def spread_ticks(fig, renderer):
    """Fewer ticks on an axis whose tick labels touch one another (long numbers on a
    narrow panel): the default locators choose ticks without looking at the labels. True
    when it thinned any."""
    from matplotlib import ticker
    thinned = False
    for _ in range(6):
        draw_unrendered(fig, renderer)
        crowded = [axis for ax in fig.axes for axis in (ax.xaxis, ax.yaxis)
                   if touching(drawn_tick_labels(axis) + drawn_tick_labels(axis, True),
                               renderer)]
        if not crowded:
            return thinned
        thinned = True
        for axis in crowded:
            if not hasattr(axis, '_trendchart_default'):
                axis._trendchart_default = (axis.get_major_locator(),
                                            axis.get_minor_formatter())
            count = max(2, len(drawn_tick_labels(axis)) // 2)
            if len(drawn_tick_labels(axis)) <= 2:
                # Two labels that touch: a panel too short for them (a learning rate's on
                # a low figure); the upper one alone is kept.
                low, high = sorted(axis.get_view_interval())
                top = max(l for l in axis.get_majorticklocs() if low <= l <= high)
                axis.set_major_locator(ticker.FixedLocator([top]))
                axis.set_minor_formatter(ticker.NullFormatter())
            elif axis.get_scale() == 'log':
                axis.set_major_locator(ticker.LogLocator(numticks=count))
                axis.set_minor_formatter(ticker.NullFormatter())
            else:
                axis.set_major_locator(ticker.MaxNLocator(nbins=count))
    return thinned


def touching(labels, renderer):
    extents = [label.get_window_extent(renderer).padded(2) for label in labels]
    return any(a.overlaps(b) for i, a in enumerate(extents) for b in extents[i + 1:])
