# The kind of each series, by its name: a loss, a score, the learning rate, or what a trainer
# logs of itself (its times, memory, ETA, epoch), which is no score: --summary gives it no
# best value, and the chart and the page draw it in a panel of its own.
import json
import os

import pytest

from conftest import fixture_path
from isolated import python_m_log
from log.cli.model.series import is_rate, kind_of

FORMATS = fixture_path('formats')


@pytest.mark.parametrize('name, kind', [
    ('loss', 'loss'), ('rpn_cls_loss', 'loss'), ('Val/Loss_Box', 'loss'),
    ('accuracy', 'score'), ('bbox/AP50', 'score'), ('top-5', 'score'),
    ('roi_head/num_fg_samples', 'score'), ('epoch_accuracy', 'score'),
    ('time', 'other'), ('data_time', 'other'), ('eta_seconds', 'other'), ('memory', 'other'),
    ('train/epoch', 'other'), ('perf.iter_time', 'other'), ('time_loss', 'loss'),
])
def test_the_kind_rule(name, kind):
    assert kind_of(name, {}) == kind
    assert not is_rate(name)


def test_kind_overrides_the_rule_by_the_printed_name():
    assert kind_of('memory', {'memory': 'score'}) == 'score'
    assert kind_of('mAP', {'mAP': 'other'}) == 'other'


def summary_of(tmpdir, log, *more):
    code, out, err = python_m_log(tmpdir, [os.path.join(FORMATS, log), '--summary', '--json']
                                  + list(more))
    assert code == 0, err
    return [json.loads(line) for line in out.splitlines()], err


def test_a_trainers_times_have_no_best_value_and_are_not_sorted_by(tmpdir):
    objects, _ = summary_of(tmpdir, 'detectron2_metrics.json')
    series = dict((o['name'], o) for o in objects if o['type'] == 'series')
    for name in ('time', 'data_time', 'eta_seconds'):
        assert (series[name]['kind'], series[name]['best'], series[name]['best_at']) == \
            ('other', None, None)
    assert series['fast_rcnn/cls_accuracy']['kind'] == 'score'
    assert series['fast_rcnn/cls_accuracy']['best'] == max(
        0.8125, 0.8672, series['fast_rcnn/cls_accuracy']['last_value'])
    _, err = summary_of(tmpdir, 'detectron2_metrics.json', '--sort', 'eta_seconds')
    assert err.startswith('trendchart: warning: --sort eta_seconds: ')


def test_the_chart_draws_them_in_a_panel_of_their_own_named_by_one_series(tmpdir):
    from drawn_runs import view_of
    from log.cli.render import chart
    options = chart.Options()
    mmdet = view_of(os.path.join(FORMATS, 'mmdet_faster_rcnn.log.json'))
    panels, _, _ = chart.panels_of([mmdet], options)
    kinds = [panel.kind for panel in panels]
    assert kinds == sorted(kinds, key=['loss', 'score', 'other', 'lr'].index)
    other = [panel for panel in panels if panel.kind == 'other']
    assert set(c.series for panel in other for c in panel.curves) >= set(
        ['train_time', 'train_memory'])
    # a panel of one series is named by it (memory, once the times are made scores)
    mmengine = view_of(os.path.join(FORMATS, 'mmengine_scalars.json'),
                       kinds={'time': 'score', 'data_time': 'score'})
    assert [panel.name for panel in chart.panels_of([mmengine], options)[0]
            if panel.kind == 'other'] == ['memory']
