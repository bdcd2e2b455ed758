# The live page in a real browser (headless Chromium), on loopback: every series of real
# logs, data that grows without a reload, zoom kept across updates, the toggles, the x
# switch, the smoothing slider and the y range, the token, a rewritten or deleted log.
import math
import os
import shutil

import pytest

from served import (REAL, Served, Writer, browser_or_skip, needs_python3, page_counts,
                    plot_info, wait_for)

pytestmark = needs_python3

DETECTOR_B = os.path.join(REAL, 'detector-b.train.csv')
LOAD = 30  # seconds: the page loads and draws within this


@pytest.fixture(scope='module')
def browser():
    driver = browser_or_skip()
    yield driver
    driver.quit()


def fresh_tables(*logs):
    """What a fresh read of the logs holds: [(table, names, iters, seconds, columns)]."""
    from log.web import feed
    run = feed.open_run(*logs)
    run.read(final=True)
    return feed.tables_of(run)


def open_page(browser, served, records):
    """Loads the page and waits until it holds that many records of each table."""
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
    (['detector-e-altopt.train.csv'], ['loss', 'lr']),  # two stages, half its cells empty
    (['classifier-b.raw.log'], ['loss', 'score', 'lr']),
    (['detector-d.raw.log'], ['loss', 'lr']),
])
def test_the_page_shows_every_series_of_a_real_log(browser, tmpdir, logs, panels):
    paths = [os.path.join(REAL, name) for name in logs]
    tables = fresh_tables(*(paths + [''] * (2 - len(paths))))
    served = Served(tmpdir, paths)
    try:
        open_page(browser, served, dict((t[0], len(t[2])) for t in tables if len(t[2])))
        held = browser.execute_script('''
            const t = trendchart.state.runs[0].tables;
            return Object.fromEntries(Object.entries(t).map(([k, v]) =>
                [k, {iters: v.iters, seconds: v.seconds, values: v.values, labels: v.labels}]));''')
        for table, names, iters, seconds, columns in tables:
            if not len(iters):
                continue
            page = held[table]
            assert page['iters'] == list(iters) and page['seconds'] == list(seconds)
            for name, column in zip(names, columns):
                assert page['values'][name] == [cell(v) for v in column], name
        labels = browser.execute_script(
            'return [...document.querySelectorAll("#series input")].map((e) => e.dataset.series)')
        assert sorted(labels) == sorted(label for t in held.values() for label in t['labels'])
        assert sorted(browser.execute_script('return Object.keys(trendchart.state.plots)')) \
            == sorted(panels)
        # Everything came from the server itself: the page, its assets and the stream.
        origin = served.local().split('/?')[0].rstrip('/')
        resources = browser.execute_script(
            'return performance.getEntriesByType("resource").map((e) => e.name)')
        assert resources and all(r.startswith(origin + '/') for r in resources), resources
        if logs == ['detector-b.train.csv'] and os.environ.get('TRENDCHART_SCREENSHOT'):
            browser.save_screenshot(os.environ['TRENDCHART_SCREENSHOT'])
    finally:
        status, _, err = served.stop()
    assert status == 0, err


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
        open_page(browser, served, {'train': 500})
        browser.execute_script('window.notReloaded = true')
        whole = plot_info(browser, 'loss')
        drag_zoom(browser, 'loss', 0.3, 0.6)
        zoomed = wait_for(lambda: (lambda p: p if p['max'] < whole['max'] else None)(
            plot_info(browser, 'loss')), 5, 'the zoom')
        assert whole['min'] < zoomed['min'] < zoomed['max'] < whole['max']
        for _ in range(5):
            writer.write(100)
        wait_for(lambda: page_counts(browser)['0'] == {'train': 1000}, LOAD, '1000 records')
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
    from log.cli.smoothing import smoothed
    (table, names, iters, seconds, columns), = fresh_tables(DETECTOR_B, '')
    served = Served(tmpdir, [DETECTOR_B])
    try:
        open_page(browser, served, {'train': len(iters)})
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
        click(browser, 'input[name=x][value=wall]')
        start = browser.execute_script(
            'const r = trendchart.state.runs[0].status.readout; return r.wall - r.seconds')
        wait_for(lambda: abs(plot_info(browser, 'loss')['max'] - (start + seconds[-1])) < 1e-6,
                 5, 'x in wall time')
        assert abs(start - (os.stat(DETECTOR_B).st_mtime - seconds[-1])) < 1e-6
        click(browser, 'input[name=x][value=iteration]')
        wait_for(lambda: plot_info(browser, 'loss')['max'] == iters[-1], 5, 'x in iterations')

        # The slider: the curves drawn are the debiased EMA of --smooth.
        browser.execute_script('''
            const s = document.getElementById('smooth');
            s.value = 0.9; s.dispatchEvent(new Event('input'));''')
        column = list(columns[names.index('bbox_loss')])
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
        highest = max(v for c in columns[1:] for v in c if not math.isnan(v))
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
        open_page(browser, served, {'train': 6456})
    finally:
        status, _, err = served.stop()
    assert status == 0, err


def test_a_rewritten_or_deleted_log_shows_on_the_page(browser, tmpdir):
    log = str(tmpdir.join('train.csv'))
    Writer(log, DETECTOR_B).write(300)
    served = Served(tmpdir, [log])
    try:
        open_page(browser, served, {'train': 300})
        Writer(log + '.new', DETECTOR_B).write(40)
        os.rename(log + '.new', log)
        wait_for(lambda: page_counts(browser)['0'] == {'train': 40}, LOAD, 'the new run')
        os.remove(log)
        row = wait_for(lambda: browser.execute_script(
            'const r = document.querySelector("#runs .run");'
            'return r.dataset.state === "missing" ? r.textContent : null'), LOAD, 'deleted')
        assert 'deleted' in row
        shutil.copy(DETECTOR_B, log)
        wait_for(lambda: page_counts(browser)['0'] == {'train': 6456}, LOAD, 'back')
    finally:
        status, _, err = served.stop()
    assert status == 0, err
