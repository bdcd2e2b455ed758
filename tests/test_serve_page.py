# The live page in a real browser (headless Chromium), on loopback: every series of real
# logs, data that grows without a reload, zoom kept across updates, the toggles, the x
# switch, the smoothing slider and the y range, the token, a rewritten or deleted log.
import math
import os
import shutil

import pytest

from served import (REAL, Served, Writer, browser_or_skip, fresh_series, needs_python3,
                    page_counts, plot_info, wait_for)

pytestmark = needs_python3

DETECTOR_B = os.path.join(REAL, 'detector-b.train.csv')
LOAD = 30  # seconds: the page loads and draws within this


@pytest.fixture(scope='module')
def browser():
    driver = browser_or_skip()
    yield driver
    driver.quit()


def open_page(browser, served, records):
    """Loads the page and waits until it holds that many records of each series."""
    browser.get(served.local())
    wait_for(lambda: browser.execute_script('return window.trendchart !== undefined'), LOAD,
             'the page script')
    wait_for(lambda: page_counts(browser).get('0') == records, LOAD,
             'the page holding %r' % records)
    wait_for(lambda: browser.execute_script(
        'return Object.keys(trendchart.state.plots).length > 0 && '
        'Object.values(trendchart.state.plots).every((p) => p.plot.data[0].length > 0)'),
        LOAD, 'the panels drawn')


def cell(value):
    return None if value is None or math.isnan(value) else value


@pytest.mark.parametrize('logs, panels', [
    (['detector-b.train.csv'], ['loss', 'lr']),
    # Two stages, half its cells empty; smoothed, its rpn_loss_bbox is far narrower.
    (['detector-e-altopt.train.csv'], ['loss', 'loss 2', 'lr']),
    (['classifier-b.raw.log'], ['loss', 'score', 'lr']),
    (['detector-d.raw.log'], ['loss', 'loss 2', 'lr']),
])
def test_the_page_shows_every_series_of_a_real_log(browser, tmpdir, logs, panels):
    paths = [os.path.join(REAL, name) for name in logs]
    series = fresh_series(*(paths + [''] * (2 - len(paths))))
    served = Served(tmpdir, paths)
    try:
        open_page(browser, served, dict((label, len(s.iters)) for label, s in series.items()
                                        if len(s.iters)))
        held = browser.execute_script('return trendchart.state.runs[0].series')
        for label, s in series.items():
            page = held[label]
            assert page['kind'] == s.kind
            assert page['iters'] == list(s.iters) and page['seconds'] == list(s.seconds)
            assert page['values'] == [cell(v) for v in s.values], label
        labels = browser.execute_script(
            'return [...document.querySelectorAll("#series input")].map((e) => e.dataset.series)')
        assert sorted(labels) == sorted(held)
        assert sorted(browser.execute_script('return Object.keys(trendchart.state.plots)')) \
            == sorted(panels)
        # Everything came from the server itself: the page, its assets and the stream.
        origin = served.local().split('/?')[0].rstrip('/')
        resources = browser.execute_script(
            'return performance.getEntriesByType("resource").map((e) => e.name)')
        assert resources and all(r.startswith(origin + '/') for r in resources), resources
    finally:
        status, _, err = served.stop()
    assert status == 0, err


SERIES = ['train_bbox_loss', 'train_cls_loss', 'train_rpn_cls_loss', 'train_rpn_loss_bbox',
          'train_lr']


def every(records):
    """The page's counts when it holds that many records of each of detector-b's series."""
    return dict((label, records) for label in SERIES)


def drag_zoom(browser, kind, start, end):
    """Selects the x from start to end (fractions of the panel's width) with the mouse."""
    from selenium.webdriver.common.action_chains import ActionChains
    over = browser.find_element('css selector', '.panel[data-kind=%s] .u-over' % kind)
    width, height = over.size['width'], over.size['height']
    actions = ActionChains(browser)
    actions.move_to_element_with_offset(over, int(width * (start - 0.5)), 0)
    actions.click_and_hold().move_by_offset(int(width * (end - start)), 0).release().perform()


def test_appended_records_reach_the_page_without_a_reload_and_the_zoom_stays(browser, tmpdir):
    log = str(tmpdir.join('train.csv'))
    writer = Writer(log, DETECTOR_B)
    writer.write(500)
    served = Served(tmpdir, [log])
    try:
        open_page(browser, served, every(500))
        browser.execute_script('window.notReloaded = true')
        whole = plot_info(browser, 'loss')
        drag_zoom(browser, 'loss', 0.3, 0.6)
        zoomed = wait_for(lambda: (lambda p: p if p['max'] < whole['max'] else None)(
            plot_info(browser, 'loss')), 5, 'the zoom')
        assert whole['min'] < zoomed['min'] < zoomed['max'] < whole['max']
        for _ in range(5):
            writer.write(100)
        wait_for(lambda: page_counts(browser)['0'] == every(1000), LOAD, '1000 records')
        wait_for(lambda: plot_info(browser, 'loss')['points'] == 1000, LOAD, 'drawn')
        assert browser.execute_script('return window.notReloaded === true')
        after = plot_info(browser, 'loss')
        assert (after['min'], after['max']) == (zoomed['min'], zoomed['max'])
        lr = plot_info(browser, 'lr')  # the other panels follow the zoom
        assert (lr['min'], lr['max']) == (zoomed['min'], zoomed['max'])
        # A double click lets the view follow the data again.
        from selenium.webdriver.common.action_chains import ActionChains
        ActionChains(browser).double_click(browser.find_element(
            'css selector', '.panel[data-kind=loss] .u-over')).perform()
        wait_for(lambda: plot_info(browser, 'loss')['max'] == float(
            writer.records[999].split(',')[0]), 5, 'the whole x again')
    finally:
        status, _, err = served.stop()
    assert status == 0, err


def click(browser, selector):
    browser.find_element('css selector', selector).click()


def test_the_toggles_the_x_switch_the_slider_and_the_y_range(browser, tmpdir):
    from log.cli.render.smoothing import smoothed
    series = fresh_series(DETECTOR_B, '')
    iters, seconds = series['train_bbox_loss'].iters, series['train_bbox_loss'].seconds
    served = Served(tmpdir, [DETECTOR_B])
    try:
        open_page(browser, served, every(len(iters)))
        labels = lambda: plot_info(browser, 'loss')['labels']  # noqa: E731
        assert len(labels()) == 4
        click(browser, '#series input[data-series=train_cls_loss]')
        wait_for(lambda: len(labels()) == 3, 5, 'a series hidden')
        assert not any(label.endswith('train_cls_loss') for label in labels())
        click(browser, '#series input[data-series=train_cls_loss]')
        wait_for(lambda: len(labels()) == 4, 5, 'the series back')
        click(browser, '#runs input[data-run="0"]')
        wait_for(lambda: plot_info(browser, 'loss') is None, 5, 'the run hidden')
        click(browser, '#runs input[data-run="0"]')
        wait_for(lambda: plot_info(browser, 'loss') is not None, 5, 'the run back')

        # The x switch: hours, then wall time (the run's start plus its seconds).
        click(browser, 'input[name=x][value=hours]')
        wait_for(lambda: abs(plot_info(browser, 'loss')['max'] - seconds[-1] / 3600) < 1e-9,
                 5, 'x in hours')
        click(browser, 'input[name=x][value=wall]')  # a table has no wall time
        wait_for(lambda: plot_info(browser, 'loss') is None, 5, 'no wall time')
        click(browser, 'input[name=x][value=iteration]')
        wait_for(lambda: (plot_info(browser, 'loss') or {}).get('max') == iters[-1], 5,
                 'x in iterations')

        # The slider: the curves drawn are the debiased EMA of --smooth.
        browser.execute_script('''
            const s = document.getElementById('smooth');
            s.value = 0.9; s.dispatchEvent(new Event('input'));''')
        column = list(series['train_bbox_loss'].values)
        drawn = wait_for(lambda: browser.execute_script('''
            const p = trendchart.state.plots.loss;
            const i = p.plot.series.findIndex((s) => s.label.endsWith(' train_bbox_loss'));
            return trendchart.state.drawn.smooth === 0.9 ? p.plot.data[i] : null;'''), 5, 'smoothed')
        want = smoothed(column, 0.9)
        assert len(drawn) == len(want)
        assert all(abs(a - b) <= 1e-12 * max(1, abs(b)) for a, b in zip(drawn, want)
                   if not math.isnan(b))

        # The y range: the bulk by default, every value a click away.
        browser.execute_script('''
            const s = document.getElementById('smooth');
            s.value = 0; s.dispatchEvent(new Event('input'));''')
        highest = max(v for s in series.values() if s.kind == 'loss'
                      for v in s.values if not math.isnan(v))
        robust = wait_for(lambda: (lambda p: p if browser.execute_script(
            'return trendchart.state.drawn.smooth') == 0 else None)(plot_info(browser, 'loss')),
            5, 'unsmoothed')
        assert robust['ymax'] < highest / 2  # detector-b's spikes do not flatten the curves
        click(browser, '#y-range')
        full = wait_for(lambda: (lambda p: p if p['ymax'] >= highest else None)(
            plot_info(browser, 'loss')), 5, 'the full y range')
        assert full['ymax'] <= highest * 1.1
    finally:
        status, _, err = served.stop()
    assert status == 0, err


def test_off_loopback_the_page_needs_its_token(browser, tmpdir):
    served = Served(tmpdir, [DETECTOR_B], address='0.0.0.0:0')
    try:
        browser.get('http://127.0.0.1:%d/' % served.port)
        assert 'token is needed' in browser.find_element('tag name', 'body').text
        open_page(browser, served, every(6456))
    finally:
        status, _, err = served.stop()
    assert status == 0, err


def test_a_rewritten_or_deleted_log_shows_on_the_page(browser, tmpdir):
    log = str(tmpdir.join('train.csv'))
    Writer(log, DETECTOR_B).write(300)
    served = Served(tmpdir, [log])
    try:
        open_page(browser, served, every(300))
        Writer(log + '.new', DETECTOR_B).write(40)
        os.rename(log + '.new', log)
        wait_for(lambda: page_counts(browser)['0'] == every(40), LOAD, 'the new run')
        os.remove(log)
        row = wait_for(lambda: browser.execute_script(
            'const r = document.querySelector("#runs .run");'
            'return r.dataset.state === "missing" ? r.textContent : null'), LOAD, 'deleted')
        assert 'deleted' in row
        shutil.copy(DETECTOR_B, log)
        wait_for(lambda: page_counts(browser)['0'] == every(6456), LOAD, 'back')
    finally:
        status, _, err = served.stop()
    assert status == 0, err


def test_a_raw_log_on_the_wall_clock(browser, tmpdir):
    from log.cli.sources import opening
    path = os.path.join(REAL, 'classifier-b.raw.log')
    source = opening.open_run(path)  # with the year that the command line chooses
    source.read()
    start = source.facts().start
    series = fresh_series(path, '')
    served = Served(tmpdir, [path])
    try:
        open_page(browser, served, dict((label, len(s.iters)) for label, s in series.items()))
        click(browser, 'input[name=x][value=wall]')
        last = max(s.seconds[-1] for s in series.values() if s.kind == 'loss')
        wait_for(lambda: abs((plot_info(browser, 'loss') or {}).get('max', 0)
                             - (start + last)) < 1e-6, 5, 'x in wall time')
        assert browser.execute_script(
            'return trendchart.state.runs[0].status.readout.start') == start
    finally:
        status, _, err = served.stop()
    assert status == 0, err


EXAMPLES = os.path.join(os.path.dirname(REAL), '..', '..', 'examples')


def test_the_example_runs_side_by_side(browser, tmpdir):
    """Two runs on one page, a colour each (TRENDCHART_SCREENSHOT=PATH saves the page, as
    the README shows it)."""
    logs = ['train.log+test.log', 'run-b.train.log+run-b.test.log']
    runs = [[os.path.join(EXAMPLES, name) for name in pair.split('+')] for pair in logs]
    counts = [dict((label, len(s.iters)) for label, s in fresh_series(*run).items())
              for run in runs]
    served = Served(tmpdir, ['+'.join(run) for run in runs],
                    extra=['--label', 'lr 0.001', '--label', 'lr 0.002'])
    try:
        browser.get(served.local())
        wait_for(lambda: page_counts(browser) == {'0': counts[0], '1': counts[1]}, LOAD,
                 'both runs')
        browser.execute_script('''
            const s = document.getElementById('smooth');
            s.value = 0.6; s.dispatchEvent(new Event('input'));''')
        wait_for(lambda: browser.execute_script(
            'return trendchart.state.drawn && trendchart.state.drawn.smooth === 0.6'), 5,
            'smoothed')
        strokes = browser.execute_script('''
            return trendchart.state.plots.loss.plot.series.slice(1).map(
                (s) => [s.label, s.stroke()]);''')
        by_run = dict((run, set(stroke for label, stroke in strokes
                                if label.startswith(run + ' '))) for run in ('lr 0.001', 'lr 0.002'))
        assert all(len(colours) == 1 for colours in by_run.values()) and \
            by_run['lr 0.001'] != by_run['lr 0.002'], strokes
        if os.environ.get('TRENDCHART_SCREENSHOT'):
            browser.set_window_size(1100, 1250)
            wait_for(lambda: browser.execute_script(
                'return trendchart.state.plots.lr.plot.width < 1100'), 5, 'redrawn')
            browser.save_screenshot(os.environ['TRENDCHART_SCREENSHOT'])
            browser.set_window_size(1200, 1000)
    finally:
        status, _, err = served.stop()
    assert status == 0, err


ALTOPT = os.path.join(REAL, 'detector-e-altopt.train.csv')  # two stages; lr 1e-3, then 1e-4
# What the page draws: each panel's curves (series, stage, x, y shown), y range, log axis
# and stage boundaries.
DRAWN = '''
const out = {};
for (const [kind, p] of Object.entries(trendchart.state.plots)) {
  out[kind] = {range: [p.plot.scales.y.min, p.plot.scales.y.max], log: p.plot.scales.y.distr === 3,
               boundaries: p.boundaries, curves: p.curves.map((c) => [c.name, c.stage, c.x,
                 c.shown.map((v) => (Number.isFinite(v) ? v : null))])};
}
return out;'''


def chart_drawn(view, options):
    """The same, as the run chart draws it, each panel by the page's key of it: its kind,
    and its number after the kind's first ('loss 2')."""
    from log.cli.render import chart, scales
    panels, boundaries, _ = chart.panels_of([view], options)
    found = {}
    for p in panels:
        logy = chart.is_logy(p, options)
        found[p.kind + p.key[len(p.name):]] = {
            'range': list(scales.y_range([(c.x, c.y, c.shown if c.smoothed else None)
                                          for c in p.curves], chart.limit_of(p, options), logy)),
            'log': logy, 'boundaries': boundaries,
            'curves': [[c.series, c.stage, list(c.x), [cell(v) for v in c.shown]]
                       for c in p.curves]}
    return found


def near(a, b):
    if isinstance(a, list) or isinstance(b, list):
        return isinstance(a, list) and isinstance(b, list) and len(a) == len(b) and all(
            near(x, y) for x, y in zip(a, b))
    if isinstance(a, float) and isinstance(b, (int, float)) and not isinstance(b, bool):
        return math.isclose(a, b, rel_tol=1e-9, abs_tol=1e-300)
    return a == b


STAGED = os.path.join(os.path.dirname(REAL), 'stages')


@pytest.mark.parametrize('log, page, options', [
    (ALTOPT, {}, {}),
    (ALTOPT, {'stages': 'overlay'}, {'stages': 'overlay'}),
    (ALTOPT, {'smooth': 0.9}, {'smooth': 0.9}),
    (ALTOPT, {'logy': True}, {'logy': True}),
    (ALTOPT, {'full': True, 'smooth': 0.6}, {'ylim': {None: 'full'}, 'smooth': 0.6}),
    (os.path.join(STAGED, 'two-net.log'), {'smooth': 0.5}, {'smooth': 0.5}),
    (os.path.join(STAGED, 'resumed.log'), {'smooth': 0.5}, {'smooth': 0.5}),
    (os.path.join(REAL, 'detector-d.raw.log'), {}, {}),
    (os.path.join(REAL, 'detector-d.raw.log'), {'smooth': 0.9, 'logy': True},
     {'smooth': 0.9, 'logy': True}),
    (os.path.join(REAL, 'classifier-b.raw.log'), {}, {}),
], ids=['stages one after another', 'overlaid', 'smoothed', 'log loss', 'full, smoothed',
        'a raw log of two nets', 'a raw log resumed', 'a narrow loss in a panel of its own',
        'another split, smoothed on a log axis', 'a solver loss that is the train loss'])
def test_the_page_draws_what_the_run_chart_draws(browser, tmpdir, log, page, options):
    from drawn_runs import view_of
    from log.cli.render import chart, scales
    if 'ylim' in options:
        options['ylim'] = {None: scales.Limit('full')}
    want = chart_drawn(view_of(log), chart.Options(**options))
    served = Served(tmpdir, [log])
    try:
        series = fresh_series(log, '')
        browser.get_log('browser')  # what earlier pages said: not this one's
        open_page(browser, served, dict((label, len(s.iters)) for label, s in series.items()))
        browser.execute_script('''
            const [page] = arguments;
            const set = (selector, how) => {
              const e = document.querySelector(selector); how(e);
              e.dispatchEvent(new Event(e.type === 'range' ? 'input' : 'change'));
            };
            set('input[name=stages][value=' + (page.stages || 'after') + ']', (e) => { e.checked = true; });
            set('#smooth', (e) => { e.value = page.smooth || 0; });
            set('#logy', (e) => { e.checked = !!page.logy; });
            if (page.full) document.getElementById('y-range').click();''', page)
        wait_for(lambda: browser.execute_script(
            'const d = trendchart.state.drawn, [page] = arguments;'
            'return d.placement === (page.stages || "after") && d.smooth === (page.smooth || 0)'
            ' && d.logy === !!page.logy && d.full === !!page.full', page), 5, 'redrawn')
        got = browser.execute_script(DRAWN)
        assert sorted(got) == sorted(want)
        for kind in want:
            for key in ('log', 'boundaries', 'range', 'curves'):
                assert near(got[kind][key], want[kind][key]), (kind, key)
        # Drawn without a fault (a panel whose script fails holds its state, but shows nothing).
        assert [e for e in browser.get_log('browser') if e['source'] == 'javascript'] == []
    finally:
        status, _, err = served.stop()
    assert status == 0, err
