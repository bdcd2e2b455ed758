"""Which panel of the run chart (by kind) each series of the page's runs goes to, and which
series are drawn once for two, as the chart's own functions say it (chart.panels_of, whose
panel rule splits off a series far narrower than its kind's others, and chart.distinct): the
'panels' event, so that the page lays out its panels from the chart's rule instead of one of
its own. The rule depends on how the curves are read, so a plan is made for each of the
page's views that changes it (PLAN_WEIGHTS x linear/log losses x stages after/overlaid; the
full y range never splits), on the iteration axis; the page takes the plan of its view, the
nearest smoothing weight for one in between. Made at most once every PLAN_SECONDS, at once
when a run's series come or go, never taking more than PLAN_SHARE of the poll's time (many
long runs), and sent only when it changed."""
from __future__ import division

from log.cli.render import chart, scales
from log.cli.render.smoothing import DEFAULT_WEIGHT

import time

PLAN_SECONDS = 1.0
PLAN_SHARE = 0.2  # of the poll's time at most, however many runs
PLAN_WEIGHTS = (0, DEFAULT_WEIGHT)  # the page's smoothing off, and the chart's default


def view_name(smooth, logy, placement, full=False):
    """How the page names the view a plan is for."""
    if full:
        return 'full'
    return '%g %s %s' % (smooth, 'log' if logy else 'linear', placement)


def views():
    """(name, chart.Options) of every view a plan is made for."""
    found = [(view_name(smooth, logy, placement),
              chart.Options(smooth=smooth or None, logy=logy, stages=placement))
             for smooth in PLAN_WEIGHTS for logy in (False, True)
             for placement in ('after', 'overlay')]
    return found + [(view_name(None, None, None, True),
                     chart.Options(ylim={None: scales.Limit('full')}))]


def panel_keys(panels):
    """{series key: the page's key of its panel}: a kind's first panel keeps the kind's name,
    the next ones the kind and their number ('loss 2')."""
    keys, seen = {}, {}
    for panel in panels:
        number = seen[panel.kind] = seen.get(panel.kind, 0) + 1
        key = panel.kind if number == 1 else '%s %d' % (panel.kind, number)
        for curve in panel.curves:
            keys.setdefault(curve.key, key)
    return keys


def plan_of(views_, options, drawn_by):
    """{'order': [panel keys, top to bottom], 'runs': {run: {series: panel key}}} of the runs
    as the chart lays them out under options (a series drawn by its twin: the twin's panel,
    for when the page shows it alone); nothing to draw: no panel."""
    try:
        panels, _, _ = chart.panels_of(views_, options)
    except ValueError:
        return {'order': [], 'runs': {}}
    keys = panel_keys(panels)
    order = []
    for key in [keys[c.key] for p in panels for c in p.curves[:1]]:
        if key not in order:
            order.append(key)
    runs = {}
    for number, view in enumerate(views_):
        by_label = dict((s.label, s) for s in view.series)
        twin_of = drawn_by.get(str(number), {})
        runs[str(number)] = dict(
            (s.label, keys.get(s.key) or keys[by_label[twin_of[s.label]].key])
            for s in view.series if s.key in keys or by_label.get(
                twin_of.get(s.label), s).key in keys)
    return {'order': order, 'runs': runs}


def twins_of(views_):
    """{run: {series: [the series it draws too]}} and {run: {series drawn by another: that
    one}}."""
    twins, drawn_by = {}, {}
    for number, view in enumerate(views_):
        for s, same in chart.distinct(view.series):
            if same:
                twins.setdefault(str(number), {})[s.label] = [other.label for other in same]
                drawn_by.setdefault(str(number), {}).update((o.label, s.label) for o in same)
    return twins, drawn_by


def panels_event(views_):
    """The payload of the 'panels' event of these runs (model.run.Run or their views)."""
    twins, drawn_by = twins_of(views_)
    return {'plans': dict((name, plan_of(views_, options, drawn_by))
                          for name, options in views()),
            'weights': list(PLAN_WEIGHTS), 'twins': twins, 'drawn_by': drawn_by}


class PanelPlan(object):
    """The last 'panels' payload, made again when due: a run's series set changed, or data
    came and PLAN_SECONDS passed since the last one; either way, once the time it took
    last, over PLAN_SHARE, has passed."""

    def __init__(self, clock, timer=time.time):
        self.clock, self.timer = clock, timer
        self.payload = None
        self.made_at = None
        self.cost = 0.0  # seconds the last one took
        self.series_sets = None
        self.stale = True

    def update(self, views_, changed):
        """The new payload when it differs from the last one sent, else None."""
        self.stale = self.stale or changed
        series_sets = [tuple(s.label for s in view.series) for view in views_]
        now = self.clock()
        new_series = series_sets != self.series_sets
        wait = max(self.cost / PLAN_SHARE, 0.0 if new_series else PLAN_SECONDS)
        if not (new_series or self.stale) or (
                self.made_at is not None and now - self.made_at < wait):
            return None
        self.series_sets, self.made_at, self.stale = series_sets, now, False
        began = self.timer()
        payload = panels_event(views_)
        self.cost = self.timer() - began
        if payload == self.payload:
            return None
        self.payload = payload
        return payload
