"""How a run's stages look in the chart: a series keeps its hue in every stage, a shade
darker or lighter in each, and its legend text names the stage when the run has several."""
# The shade of a series in each stage: its colour mixed with black (below 0) or white (above
# 0), so that a series keeps its hue while its stages stay apart.
SHADE_STEPS = (0.0, -0.4, 0.4, -0.65)


def shade(colour, stage):
    """The colour of a series in the stage (0 is the first): lighter in each later one."""
    from matplotlib.colors import to_hex, to_rgb
    mix = SHADE_STEPS[stage % len(SHADE_STEPS)]
    if not mix:
        return colour
    if mix < 0:
        return to_hex([c * (1 + mix) for c in to_rgb(colour)])
    return to_hex([c + (1 - c) * mix for c in to_rgb(colour)])


def label(series_label, stage_name, count):
    """A series' legend text in the stage, when the run has more than one."""
    return series_label if count < 2 else '%s, %s' % (series_label, stage_name)
