# The run chart's own functions on the table of cases that the live page must meet too
# (chart_cases.json; tests/test_serve_rules.py runs the page's on it): smoothing restarted at
# each stage, the y range, where each stage lies, the learning rate's log axis.
import numpy as np
import pytest

from chart_cases import agree, cases
from log.cli.model import stages
from log.cli.render import chart
from log.cli.render import scales


class Printed(object):
    """A series as the chart takes it: its records' iterations and values."""

    def __init__(self, iters, values):
        self.iters, self.values = np.array(iters, dtype=float), np.array(values, dtype=float)
        self.counts_cells = False


def pieces_of(stage):
    """[(first, end)] of each run of one stage index."""
    cuts = [i for i in range(1, len(stage)) if stage[i] != stage[i - 1]]
    return list(zip([0] + cuts, cuts + [len(stage)])) if stage else [(0, 0)]


def ids(group):
    return [name for name, _ in cases(group)]


@pytest.mark.parametrize('case', [c for _, c in cases('smoothing')], ids=ids('smoothing'))
def test_smoothing_restarts_at_each_stage(case):
    s = Printed(case['iters'], case['values'])
    # The stages the case names are where the chart sees its iteration count start again.
    assert [tuple(p) for p in stages.pieces(s.iters)] == pieces_of(case['stage'])
    options = chart.Options(smooth=case['weight'])
    shifts = stages.offsets(s.iters, options.stages)
    drawn = chart.series_curves('loss', '#000000', '-', s.iters, s, options, False, shifts, True)
    shown = np.concatenate([c.shown for c in drawn]).tolist() if drawn else []
    assert agree(shown, case['shown']), shown


@pytest.mark.parametrize('case', [c for _, c in cases('y_range')], ids=ids('y_range'))
def test_the_y_range(case):
    limit = case['limit']
    series = [(c['x'], c['raw'], c['shown']) for c in case['curves']]
    found = scales.y_range(series, scales.Limit(limit['mode'], limit.get('low'),
                                                limit.get('high')), case['logy'])
    assert agree(None if found is None else [float(v) for v in found], case['range']), found


@pytest.mark.parametrize('case', [c for _, c in cases('placement')], ids=ids('placement'))
def test_each_stage_after_the_one_before_or_overlaid(case):
    run = case.get('run_iters') or case['iters']
    assert pieces_of(case['stage']) == [tuple(p) for p in stages.pieces(case['iters'])]
    shifts = stages.offsets(run, 'after')
    assert agree(shifts, case['offsets'])
    assert agree(stages.placed(case['iters'], shifts).tolist(), case['placed'])
    assert agree(stages.boundaries(shifts), case['boundaries'])
    overlaid = stages.offsets(run, 'overlay')
    assert agree(stages.placed(case['iters'], overlaid).tolist(),
                 [float(x) for x in case['iters']]) and stages.boundaries(overlaid) == []


class Curve(object):
    def __init__(self, y):
        self.y = np.array(y, dtype=float)


@pytest.mark.parametrize('case', [c for _, c in cases('lr_log_axis')], ids=ids('lr_log_axis'))
def test_the_learning_rate_on_a_log_axis_once_it_spans_a_decade(case):
    assert bool(chart.spans_decades([Curve(y) for y in case['curves']])) is case['log']
