# The run chart's own functions on the table of cases that the live page must meet too
# (chart_cases.json; tests/test_serve_rules.py runs the page's on it): smoothing restarted at
# each stage, the y range, where each stage lies, the learning rate's log axis.
import os

import numpy as np
import pytest

from chart_cases import agree, cases
from conftest import EXAMPLES
from log.cli.model import stages
from log.cli.model.series import LOSS, Series
from log.cli.render import chart
from log.cli.render import scales
from log.cli.render.smoothing import run_weights


def planned(*tables):
    """The run model's stages of tables of iterations (no attempt marked: a new one where
    the count falls)."""
    return stages.plan([(iters, stages.by_falls(iters)) for iters in tables])


def drawn(case, run_stages, **options):
    """The chart's curves of the case's series, in its stages."""
    iters = np.array(case['iters'], dtype=float)
    values = case.get('values', [1.0] * len(iters))
    s = Series('train', 'loss', LOSS, iters, np.zeros(len(iters)), values, case['stage'],
               thinned=False)
    return chart.series_curves('loss', '#000000', '-', iters, s, chart.Options(**options),
                               run_stages, True)


def ids(group):
    return [name for name, _ in cases(group)]


@pytest.mark.parametrize('case', [c for _, c in cases('smoothing')], ids=ids('smoothing'))
def test_smoothing_restarts_at_each_stage(case):
    plan = planned(case['iters'])
    # The stages the case names are the run model's.
    assert plan.stage_of[0].tolist() == case['stage']
    curves = drawn(case, plan.stages, smooth=case['weight'])
    shown = np.concatenate([c.shown for c in curves]).tolist() if curves else []
    assert agree(shown, case['shown']), shown


@pytest.mark.parametrize('case', [c for _, c in cases('weights')], ids=ids('weights'))
def test_each_series_of_a_run_is_smoothed_over_the_same_span_of_iterations(case):
    assert agree(run_weights(case['weight'], case['curves']), case['weights'])


def test_a_sparse_test_series_is_drawn_at_its_runs_weight_not_behind_its_values():
    from drawn_runs import view_of
    from log.cli.render.smoothing import smoothed, spacing
    run = view_of(os.path.join(EXAMPLES, 'train.log'), os.path.join(EXAMPLES, 'test.log'))
    found, _, _ = chart.curves([run], chart.Options(smooth=0.9))
    test, train = [next(c for c in found[kind] if c.series == name) for kind, name in
                   (('score', 'test accuracy'), ('loss', 'train_bbox_loss'))]
    series = dict((s.label, s) for s in run.series)
    power = spacing(series['test accuracy'].iters) / spacing(series['train_bbox_loss'].iters)
    assert power > 10
    assert agree(list(test.shown), list(smoothed(test.y, 0.9 ** power)))
    assert agree(list(train.shown), list(smoothed(train.y, 0.9)))
    # within a hundredth of its values' span of its last value, where 0.9 on its own records
    # left it more than a tenth of that span behind
    span = max(test.y) - min(test.y)
    assert abs(test.shown[-1] - test.y[-1]) < span / 100
    assert abs(smoothed(test.y, 0.9)[-1] - test.y[-1]) > span / 10


@pytest.mark.parametrize('case', [c for _, c in cases('y_range')], ids=ids('y_range'))
def test_the_y_range(case):
    limit = case['limit']
    series = [(c['x'], c['raw'], c['shown']) for c in case['curves']]
    found = scales.y_range(series, scales.Limit(limit['mode'], limit.get('low'),
                                                limit.get('high')), case['logy'])
    assert agree(None if found is None else [float(v) for v in found], case['range']), found


@pytest.mark.parametrize('case', [c for _, c in cases('placement')], ids=ids('placement'))
def test_each_stage_after_the_one_before_or_overlaid(case):
    # The run's stages from its longest table, the case's series a table of the same run.
    plan = planned(case.get('run_iters') or case['iters'], case['iters'])
    assert plan.stage_of[1].tolist() == case['stage']
    assert agree(stages.offsets(plan.stages, 'after'), case['offsets'])
    assert agree(stages.boundaries(plan.stages, 'after'), case['boundaries'])
    after = drawn(case, plan.stages)
    assert agree(np.concatenate([c.x for c in after]).tolist(), case['placed'])
    overlaid = drawn(case, plan.stages, stages='overlay')
    assert agree(np.concatenate([c.x for c in overlaid]).tolist(),
                 [float(x) for x in case['iters']])
    assert stages.boundaries(plan.stages, 'overlay') == []


class Curve(object):
    def __init__(self, y):
        self.y = np.array(y, dtype=float)


@pytest.mark.parametrize('case', [c for _, c in cases('lr_log_axis')], ids=ids('lr_log_axis'))
def test_the_learning_rate_on_a_log_axis_once_it_spans_a_decade(case):
    assert bool(chart.spans_decades([Curve(y) for y in case['curves']])) is case['log']
