"""The run model: stages that belong to the run (a series first printed after a restart is in
the new stage), a resume that is no stage (its records at their real iterations, the earlier
attempt's later ones superseded), and every view saying the same: the chart's placement,
--summary and --summary --json."""
import json
import os
import shutil
import subprocess
import sys

import numpy as np
import pytest

from conftest import EXAMPLES, fixture_path
from drawn_runs import view_of
from log.cli.model import stages
from log.cli.render import chart

STAGES = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'fixtures', 'stages')


def log_path(name):
    return os.path.join(STAGES, name)


# (tables as (iters, attempt numbers), attempts' markers, stage of each record per table,
# kept records per table, the stages' (name, first, last, offset))
PLANS = [
    ('one attempt', [([0, 10, 20], [0, 0, 0])], [None],
     [[0, 0, 0]], [[1, 1, 1]], [('stage 1', 0, 20, 0)]),
    ('a series first printed in the second net is in its stage',
     [([0, 80, 0, 40], [0, 0, 1, 1]), ([0, 40], [1, 1])], ['a/rpn.pt', 'b/fast.pt'],
     [[0, 0, 1, 1], [1, 1]], [[1, 1, 1, 1], [1, 1]],
     [('rpn.pt', 0, 80, 0), ('fast.pt', 0, 40, 80)]),
    ('a resume supersedes the records after its first iteration',
     [([0, 20, 40, 60, 40, 60, 80], [0, 0, 0, 0, 1, 1, 1])], ['n.pt', 'n.pt'],
     [[0] * 7], [[1, 1, 1, 0, 1, 1, 1]], [('n.pt', 0, 80, 0)]),
    ('iterations going on past the last one are the same stage',
     [([0, 20, 40, 60], [0, 0, 1, 1])], [None, None],
     [[0, 0, 0, 0]], [[1, 1, 1, 1]], [('stage 1', 0, 60, 0)]),
    ('a name two stages share is no name',
     [([0, 20, 0, 10], [0, 0, 1, 1])], ['x.pt', 'x.pt'],
     [[0, 0, 1, 1]], [[1, 1, 1, 1]], [('stage 1', 0, 20, 0), ('stage 2', 0, 10, 20)]),
    ('unnumbered records fall into attempts where the iteration falls',
     [([0, 50, 100, 0, 30, 20, 40], None)], [],
     [[0, 0, 0, 1, 1, 1, 1]], [[1, 1, 1, 1, 0, 1, 1]],
     [('stage 1', 0, 100, 0), ('stage 2', 0, 40, 100)]),
]


@pytest.mark.parametrize('case, tables, nets, stage_of, kept, want', PLANS,
                         ids=[case[0] for case in PLANS])
def test_the_plan_of_a_run(case, tables, nets, stage_of, kept, want):
    numbered = [(i, stages.by_falls(i) if a is None else a) for i, a in tables]
    plan = stages.plan(numbered, [stages.Attempt('solver', net) for net in nets])
    assert [s.tolist() for s in plan.stage_of] == stage_of
    assert [k.astype(int).tolist() for k in plan.kept] == kept
    assert [(s.name, s.first, s.last, s.offset) for s in plan.stages] == want
    assert [s.number for s in plan.stages] == list(range(1, len(want) + 1))


def test_test_records_fall_into_the_stage_of_their_time():
    assert stages.by_time([0.0, 100.0, 250.0], [5, 99, 100, 300, -1]).tolist() == \
        [0, 0, 1, 2, 0]


def summary_json(*args):
    out = subprocess.check_output([sys.executable, '-m', 'log', '--summary', '--json']
                                  + list(args))
    return [json.loads(line) for line in out.decode().splitlines()]


def series_rows(rows):
    return dict(((r['stage'], r['table'], r['name']), r) for r in rows
                if r['type'] == 'series')


def test_a_two_net_log_draws_its_second_net_after_the_first():
    rows = series_rows(summary_json(log_path('two-net.log')))
    second = rows[(2, 'train', 'loss_bbox')]
    assert (second['stage_name'], second['first'], second['last'], second['records']) == \
        ('stage1_fast_rcnn_train.pt', 0, 40, 3)
    assert (2, 'train', 'rpn_cls_loss') not in rows
    assert rows[(1, 'solver', 'loss')]['last'] == 80
    assert rows[(2, 'solver', 'loss')]['records'] == 3
    views = [view_of(log_path('two-net.log'))]
    found, boundaries, _ = chart.curves(views, chart.Options())
    placed = dict((c.label, c.x) for c in found['loss'])
    np.testing.assert_array_equal(
        placed['train_loss_bbox, stage1_fast_rcnn_train.pt'], [80, 100, 120])
    np.testing.assert_array_equal(
        placed['train_rpn_cls_loss, stage1_rpn_train.pt'], [0, 20, 40, 60, 80])
    assert boundaries == [80]
    overlaid, none, _ = chart.curves(views, chart.Options(stages='overlay'))
    assert none == [] and max(c.x.max() for c in overlaid['loss']) == 80


def test_a_resumed_log_stays_at_its_real_iterations():
    rows = summary_json(log_path('resumed.log'))
    run = [r for r in rows if r['type'] == 'run'][0]
    assert (run['stages'], run['iteration'], run['max_iter']) == (1, 100, 100)
    loss = series_rows(rows)[(1, 'train', 'loss_cls')]
    assert (loss['first'], loss['last'], loss['records']) == (0, 100, 7)
    views = [view_of(log_path('resumed.log'))]
    s = [s for s in views[0].series if s.name == 'loss_cls'][0]
    np.testing.assert_array_equal(s.iters, [0, 20, 40, 40, 60, 80, 100])
    # the first attempt's 60 is superseded by the resumed one's
    np.testing.assert_allclose(s.values, [1.0, 1.2, 1.4, 0.46, 0.44, 0.42, 0.4])


def test_best_is_the_least_loss_and_the_greatest_score_and_json_has_no_nan():
    rows = summary_json(fixture_path('real', 'classifier-b.raw.log'))
    by_name = dict((r['name'], r) for r in rows if r['type'] == 'series'
                   and r['table'] == 'test')
    accuracy, loss = by_name['accuracy'], by_name['loss']
    read = dict((s.name, s) for s in view_of(fixture_path('real', 'classifier-b.raw.log'))
                .series if s.table == 'test')
    assert accuracy['best'] == np.nanmax(read['accuracy'].values)
    assert accuracy['best_at'] == read['accuracy'].iters[np.nanargmax(read['accuracy'].values)]
    assert loss['best'] == np.nanmin(read['loss'].values)
    text = subprocess.check_output([sys.executable, '-m', 'log', '--summary',
                                    fixture_path('real', 'classifier-b.raw.log')]).decode()
    line = [l for l in text.splitlines() if ' test ' in l and 'accuracy' in l][0]
    assert ('%.6g' % accuracy['best']) in line.split()
    run = [r for r in rows if r['type'] == 'run'][0]
    assert run['last_record'].startswith('20') and 'T' in run['last_record']
    assert all('NaN' not in json.dumps(r) for r in rows)


def test_a_cr_only_table_and_a_test_table_alone_are_runs():
    rows = summary_json(log_path('cr-only.train.csv'))
    loss = series_rows(rows)[(1, 'train', 'rpn_loss_bbox')]
    assert (loss['records'], loss['first'], loss['last'], loss['last_value']) == \
        (5, 0, 80, 0.12)
    rows = series_rows(summary_json(os.path.join(EXAMPLES, 'test.log')))
    assert sorted(name for _, table, name in rows) == ['accuracy', 'loss', 'lr']
    assert rows[(1, 'test', 'accuracy')]['records'] > 1


def test_nothing_is_written_beside_a_log_unless_asked(tmpdir):
    shutil.copy(log_path('two-net.log'), str(tmpdir))
    log = str(tmpdir.join('two-net.log'))
    before = sorted(os.listdir(str(tmpdir)))
    subprocess.check_call([sys.executable, '-m', 'log', log, '--summary'],
                          stdout=subprocess.PIPE)
    assert sorted(os.listdir(str(tmpdir))) == before
    image = str(tmpdir.join('elsewhere', 'chart.png'))
    os.mkdir(os.path.dirname(image))
    subprocess.check_call([sys.executable, '-m', 'log', log, '--no-show', '--output', image],
                          stdout=subprocess.PIPE)
    assert sorted(os.listdir(str(tmpdir))) == sorted(before + ['elsewhere'])
    out = subprocess.check_output([sys.executable, '-m', 'log', log, '--no-show', '--output',
                                   image, '--tables', str(tmpdir.join('made', 'here'))])
    written = sorted(os.listdir(str(tmpdir.join('made', 'here'))))
    assert written == ['two-net.log.series.solver.csv', 'two-net.log.series.train.csv',
                       'two-net.log.test.csv', 'two-net.log.train.csv']
    assert len(out.decode().splitlines()) == 5  # the tables, then the image


def test_two_tables_get_the_run_chart_and_the_module_chart_on_request(tmpdir):
    for name in ('train.log', 'test.log'):
        shutil.copy(os.path.join(EXAMPLES, name), str(tmpdir))
    train, test = str(tmpdir.join('train.log')), str(tmpdir.join('test.log'))
    out = subprocess.check_output([sys.executable, '-m', 'log', train, test, '--no-show',
                                   '--output', str(tmpdir.join('run.png'))])
    assert out.decode() == str(tmpdir.join('run.png')) + '\n'
    out = subprocess.check_output([sys.executable, '-m', 'log', train, test, '--no-show',
                                   '--module-chart'])
    assert out.decode() == train + '.jpg\n' and tmpdir.join('train.log.jpg').check()


def test_summary_imports_no_drawing():
    code = ('import sys; from log.cli.main import main; sys.argv[1:] = [%r, "--summary"]; '
            'main(); print("matplotlib" in sys.modules)'
            % fixture_path('real', 'detector-d.raw.log'))
    out = subprocess.check_output([sys.executable, '-c', code]).decode()
    assert out.splitlines()[-1] == 'False'
