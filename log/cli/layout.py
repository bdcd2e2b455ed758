"""The run chart's figure laid out once drawn: the title above, the legend below the panels,
no text, legend or panel overlapping another, and no axis keeping tick labels that touch."""
from __future__ import division

import warnings

PAD = 6.0  # pixels between neighbours
LEGEND_SIZES = ('small', 'x-small', 'xx-small')  # tried in turn until the legend fits
MAX_LEGEND = 0.25  # of the figure's height


def renderer_of(fig):
    canvas = fig.canvas
    if not hasattr(canvas, 'get_renderer'):
        from matplotlib.backends.backend_agg import FigureCanvasAgg
        canvas = FigureCanvasAgg(fig)
    return canvas.get_renderer()


def arrange(fig, title, handles, labels):
    """Lays the figure out so that no text, legend or panel overlaps another: the title
    takes a band at the top (its font made smaller until it fits the width), the legend a
    band below the panels, in as many columns as fit the width, and the panels are laid
    out tightly in the rest. The legend's band never shrinks in a figure redrawn (a watch),
    so the panels do not jump when an entry comes and goes."""
    renderer = renderer_of(fig)
    width = fig.get_figwidth() * fig.dpi

    def extent(artist):
        return artist.get_window_extent(renderer)

    fig.draw(renderer)  # sizes are known once drawn
    while extent(title).width > width - 2 * PAD and title.get_fontsize() > 6:
        title.set_fontsize(title.get_fontsize() - 1)
        fig.draw(renderer)
    legend = None
    if getattr(fig, '_trendchart_layout', None) is not None:
        fig._trendchart_layout[1].remove()  # the figure's legend until now
    for size in LEGEND_SIZES:
        for columns in range(max(len(handles), 1), 0, -1):
            if legend is not None:
                legend.remove()
            legend = fig.legend(handles, labels, loc='lower center', ncol=columns,
                                fontsize=size, borderaxespad=0, frameon=False,
                                bbox_to_anchor=(0.5, PAD / fig.bbox.height),
                                bbox_transform=fig.transFigure)
            legend.draw(renderer)
            if extent(legend).width <= width - 2 * PAD:
                break
        if extent(legend).height <= MAX_LEGEND * fig.bbox.height:
            break
    fig._trendchart_layout = title, legend
    relayout(fig, renderer)
    return legend


def ticks_of(fig):
    """Where the ticks are: the same ticks, the same tick labels."""
    return [tuple(axis.get_majorticklocs()) for ax in fig.axes for axis in (ax.xaxis, ax.yaxis)]


def relayout(fig, renderer=None):
    """The panels laid out again between the title and the legend (after new data: the
    tick labels may have grown); nothing to do while the ticks stay where they were."""
    ticks = ticks_of(fig)
    if renderer is None and ticks == getattr(fig, '_trendchart_ticks', None):
        return
    renderer = renderer or renderer_of(fig)
    height = fig.get_figheight() * fig.dpi
    title, legend = fig._trendchart_layout
    top = 1 - (title.get_window_extent(renderer).height + 2 * PAD) / height
    band = legend.get_window_extent(renderer).height if legend.get_texts() else 0.0
    band = max(band + 2 * PAD, getattr(fig, '_trendchart_band', 0.0))
    fig._trendchart_band = band
    with warnings.catch_warnings():
        warnings.simplefilter('ignore')
        fig.tight_layout(rect=(0, min(band / height, 0.5), 1, top))
    spread_ticks(fig, renderer)
    fig._trendchart_ticks = ticks_of(fig)


def drawn_tick_labels(axis, minor=False):
    low, high = sorted(axis.get_view_interval())
    locations = axis.get_minorticklocs() if minor else axis.get_majorticklocs()
    return [label for location, label in zip(locations, axis.get_ticklabels(minor))
            if low <= location <= high and label.get_visible() and label.get_text()]


def spread_ticks(fig, renderer):
    """Fewer ticks on an axis whose tick labels touch one another (long numbers on a
    narrow panel): the default locators choose ticks without looking at the labels."""
    from matplotlib import ticker
    for _ in range(6):
        fig.draw(renderer)
        crowded = [axis for ax in fig.axes for axis in (ax.xaxis, ax.yaxis)
                   if touching(drawn_tick_labels(axis) + drawn_tick_labels(axis, True),
                               renderer)]
        if not crowded:
            return
        for axis in crowded:
            count = max(2, len(drawn_tick_labels(axis)) // 2)
            if axis.get_scale() == 'log':
                axis.set_major_locator(ticker.LogLocator(numticks=count))
                axis.set_minor_formatter(ticker.NullFormatter())
            else:
                axis.set_major_locator(ticker.MaxNLocator(nbins=count))


def touching(labels, renderer):
    extents = [label.get_window_extent(renderer).padded(2) for label in labels]
    return any(a.overlaps(b) for i, a in enumerate(extents) for b in extents[i + 1:])
