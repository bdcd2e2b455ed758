"""The run chart's colours and line styles: one run keeps a colour per series; a few runs a
colour each from the categorical palette and a line style per series; from MANY_RUNS runs
on, a colour each from a perceptually ordered colour map."""
from __future__ import division

from log.cli.sources.tables import TRAIN

# matplotlib's default colours, fixed per curve so a curve keeps its colour while others
# come and go (bbox and cls loss as in the module's chart, test values green); a series of
# another name takes the first colour of PALETTE that no series of its run holds.
COLOURS = {'bbox_loss': '#1f77b4', 'cls_loss': '#ff7f0e', 'rpn_cls_loss': '#d62728',
           'rpn_loss_bbox': '#9467bd', 'loss': '#2ca02c', 'accuracy': '#2ca02c'}
FIXED_COLOURS = dict([(('train', name), COLOURS[name]) for name in TRAIN.outputs]
                     + [(('test', 'loss'), COLOURS['loss']),
                        (('test', 'accuracy'), COLOURS['accuracy'])])
PALETTE = ('#1f77b4', '#ff7f0e', '#2ca02c', '#d62728', '#9467bd', '#8c564b', '#e377c2',
           '#7f7f7f', '#bcbd22', '#17becf')
# With several runs, a run is a colour and a series a line style, the same in every run
# (the styles of each panel counted from the first).
STYLES = ('-', '--', ':', '-.', (0, (5, 1, 1, 1, 1, 1)), (0, (1, 3)), (0, (8, 2)),
          (0, (3, 1, 1, 1, 1, 1, 1, 1)))
# From this many runs on, the palette's ten colours would soon repeat, and neighbours in a
# sweep's order are better read as neighbours in colour: run k of n takes the colour map
# at RUN_MAP_SPAN * k / (n - 1). plasma is perceptually uniform in lightness and hue, and
# its pale yellow end (past RUN_MAP_SPAN) would vanish on white.
MANY_RUNS = 8
RUN_MAP = 'plasma'
RUN_MAP_SPAN = 0.85


def run_colours(count):
    """The colour of each of `count` runs, in order."""
    if count < MANY_RUNS:
        return [PALETTE[n % len(PALETTE)] for n in range(count)]
    from matplotlib.colors import to_hex
    try:
        from matplotlib import colormaps
        colour_map = colormaps[RUN_MAP]
    except ImportError:  # matplotlib before 3.5
        from matplotlib import cm
        colour_map = cm.get_cmap(RUN_MAP)
    return [to_hex(colour_map(RUN_MAP_SPAN * n / (count - 1))) for n in range(count)]


def series_colours(series):
    """One run's colours, by series: the fixed ones, then the palette in order."""
    colours = dict((s.key, FIXED_COLOURS[s.key]) for s in series if s.key in FIXED_COLOURS)
    free = [c for c in PALETTE if c not in colours.values()]
    for s in series:
        if s.key not in colours:
            colours[s.key] = free.pop(0) if free else PALETTE[len(colours) % len(PALETTE)]
    return colours
