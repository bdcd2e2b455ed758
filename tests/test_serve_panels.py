# The 'panels' event: the run chart's panels by kind and its series drawn once for two, as
# the server makes them for the page (log/web/panel_plan.py) from several runs at once, and
# how often it makes them again.
import os

from served import REAL, needs_python3

pytestmark = needs_python3

LOGS = ['detector-d.raw.log', 'classifier-b.raw.log']


def views_of(names):
    from drawn_runs import view_of
    return [view_of(os.path.join(REAL, name)) for name in names]


def test_each_run_s_series_go_to_the_chart_s_panels():
    from log.cli.render import chart
    from log.web.panel_plan import panels_event, views
    runs = views_of(LOGS)
    event = panels_event(runs)
    for name, options in views():
        plan = event['plans'][name]
        panels, _, _ = chart.panels_of(runs, options)
        # Each panel of the chart holds the series the plan sends to its key, run by run.
        assert len(plan['order']) == len(panels), name
        for key, panel in zip(plan['order'], panels):
            assert key.split(' ')[0] == panel.kind
            assert set(c.name for c in panel.curves) == set(
                ' = '.join([label] + event['twins'].get(run, {}).get(label, []))
                for run, labels in plan['runs'].items() for label, at in labels.items()
                if at == key and label not in event['drawn_by'].get(run, {})), (name, key)
    # The detector's narrow box loss leaves for a panel of its own, unsmoothed (not on a
    # log axis); the classifier's solver loss is its train loss, drawn once.
    linear = event['plans']['0 linear after']['runs']
    assert linear['0']['train_rpn_loss_bbox'] == 'loss 2' and linear['0']['solver loss'] == 'loss'
    assert set(event['plans']['0 log after']['runs']['0'].values()) == {'loss', 'lr'}
    assert event['twins'] == {'1': {'solver loss': ['train_loss']}}
    assert event['drawn_by'] == {'1': {'train_loss': 'solver loss'}}
    assert linear['1']['train_loss'] == linear['1']['solver loss']  # shown alone: its twin's panel
    assert set(event['plans']['full']['runs']['0'].values()) == {'loss', 'lr'}  # never split


def test_the_plan_is_made_at_most_once_a_second_unless_the_series_change(monkeypatch):
    from log.web import panel_plan
    payloads = iter(['a', 'a', 'b', 'b', 'c'])  # what each making of it finds
    made = []
    monkeypatch.setattr(panel_plan, 'panels_event', lambda runs: made.append(1) or next(payloads))
    now = [0.0]
    plan = panel_plan.PanelPlan(lambda: now[0])
    runs = views_of(LOGS[:1])

    def at(seconds, changed=True, cost=0.0):
        """(how many times it was made, what is sent) of a poll at that time."""
        now[0] = seconds
        before = len(made)
        plan.timer = iter([0.0, cost]).__next__  # the time the making takes
        sent = plan.update(runs, changed)
        return len(made) - before, sent

    assert at(0.0) == (1, 'a')  # the first: at once
    assert at(0.5) == (0, None)  # data within the second: later
    assert at(1.0) == (1, None)  # made again, the same: not sent
    assert at(1.5, False) == (0, None)
    assert at(2.0, False) == (0, None)  # nothing new since
    runs.append(views_of(LOGS[1:2])[0])  # a run's series come: at once
    assert at(2.1) == (1, 'b')
    assert at(3.1, cost=0.5) == (1, None)
    assert at(4.5) == (0, None)  # it took 0.5 s: not again before 2.5 s
    assert at(5.7) == (1, 'c')
