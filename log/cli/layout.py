"""The run chart's figure laid out once drawn: no text, legend or panel overlaps another,
and no axis keeps tick labels that touch."""
from __future__ import division

import warnings


def renderer_of(fig):
    canvas = fig.canvas
    if not hasattr(canvas, 'get_renderer'):
        from matplotlib.backends.backend_agg import FigureCanvasAgg
        canvas = FigureCanvasAgg(fig)
    return canvas.get_renderer()


def arrange(fig, title, legend):
    """Lays the figure out so that no text, legend or panel overlaps another: the title
    takes a band at the top (its font made smaller until it fits the width), the legend a
    strip at the right below it, and the panels are laid out tightly in the rest."""
    renderer = renderer_of(fig)
    width, height = fig.get_figwidth() * fig.dpi, fig.get_figheight() * fig.dpi
    pad = 6.0  # pixels between neighbours

    def extent(artist):
        return artist.get_window_extent(renderer)

    fig.draw(renderer)  # sizes are known once drawn
    while extent(title).width > width - 2 * pad and title.get_fontsize() > 6:
        title.set_fontsize(title.get_fontsize() - 1)
        fig.draw(renderer)
    top = 1 - (extent(title).height + 2 * pad) / height
    legend.set_bbox_to_anchor((1, top), transform=fig.transFigure)
    right = 1 - (extent(legend).width + 2 * pad) / width
    with warnings.catch_warnings():
        warnings.simplefilter('ignore')
        fig.tight_layout(rect=(0, 0, max(0.3, right), top))
    spread_ticks(fig, renderer)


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


def touching(labels, renderer):
    extents = [label.get_window_extent(renderer).padded(2) for label in labels]
    return any(a.overlaps(b) for i, a in enumerate(extents) for b in extents[i + 1:])
