# The live page's view in headless Chromium: the view kept in the link (a reload or a shared
# link shows the same), the series filter, the runs table with its parameters, a run
# highlighted, the hover line and legend that move nothing, panels that fit the window,
# x labels past a million iterations, smoothing on by default.
import os
import re

import pytest

from served import (REAL, Served, browser_or_skip, fresh_series, needs_python3, page_counts,
                    wait_for)

pytestmark = needs_python3

LOAD = 30  # seconds: the page loads and draws within this
SEP = u' \u00b7 '  # between the parts of the hover line
LOGS = ['classifier-b.raw.log', 'detector-d.raw.log', 'detector-b.train.csv']
NAMES = ['classifier-b.raw', 'detector-d.raw', 'detector-b.train']


@pytest.fixture(scope='module')
def browser():
    driver = browser_or_skip()
    yield driver
    driver.quit()


@pytest.fixture(scope='module')
def three_runs(tmpdir_factory):
    """The server of three real runs (two raw logs, a table), and what each holds."""
    paths = [os.path.join(REAL, name) for name in LOGS]
    served = Served(str(tmpdir_factory.mktemp('view')), paths)
    counts = dict((str(i), dict((label, len(s.iters)) for label, s in fresh_series(p, '').items()
                                if len(s.iters))) for i, p in enumerate(paths))
    yield served, counts
    status, _, err = served.stop()
    assert status == 0, err


def open_view(browser, three_runs, hash=''):
    """Loads the page at that link and waits until it has drawn every record."""
    served, counts = three_runs
    browser.get('about:blank')  # a link that differs only after its '#' loads nothing anew
    browser.get(served.local() + hash)
    drawn(browser, counts)


def drawn(browser, counts):
    wait_for(lambda: browser.execute_script('return window.trendchart !== undefined'), LOAD,
             'the page script')
    wait_for(lambda: page_counts(browser) == counts, LOAD, 'every record')
    # Drawn after the last record came, and the runs table filled.
    wait_for(lambda: browser.execute_script('''
        const s = trendchart.state, rows = document.querySelectorAll('#runs tbody tr');
        return s.drawn !== null && rows.length === arguments[0]
          && ![...rows].some((r) => r.dataset.state === 'waiting')
          && Object.values(s.plots).every((p) => p.plot.data[0].length > 0);''', len(counts)),
        LOAD, 'drawn')


def steady(browser, script):
    """What script returns once two reads 0.3 s apart agree: the layout, once the header
    (and the page's scroll bar) has taken its size."""
    seen = []
    return wait_for(lambda: seen.append(browser.execute_script(script)) or (
        seen[-1] if seen[-2:-1] == seen[-1:] else None), 10, 'the layout', step=0.3)


def settle(browser, key, value):
    """Waits for the drawing made after a change of the state's key to value."""
    wait_for(lambda: browser.execute_script(
        'return trendchart.state.drawn && trendchart.state.drawn[arguments[0]] === arguments[1]',
        key, value), 5, 'redrawn with %s = %r' % (key, value))


VIEW = ('#smooth=0.3&x=hours&y=full&panels=series&stages=overlay&logy=1&filter=LOSS'
        '&run=classifier-b.raw&run=detector-d.raw&hide=solver+loss&highlight=detector-d.raw'
        '&zoom=0.5%2C2&ylim=series%3Atrain_loss%3A0.01%3A1')
# The state that link names, and what the page shows of it.
SHOWN = '''
const s = trendchart.state;
const value = (selector) => document.querySelector(selector).value;
return {smooth: s.smooth, x: s.x, full: s.full, panels: s.panels, placement: s.placement,
        logy: s.logy, filter: s.filter, shown: s.runs.map((r) => r.shown),
        hidden: [...s.hiddenSeries], highlight: s.highlight, view: s.view, ylims: s.ylims,
        y: ((p) => p && [p.plot.scales.y.min, p.plot.scales.y.max])(s.plots['series:train_loss']),
        controls: [value('#smooth'), value('input[name=x]:checked'), value('#filter'),
                   value('input[name=panels]:checked'), value('input[name=stages]:checked'),
                   document.getElementById('logy').checked,
                   document.getElementById('y-range').textContent],
        drawn: Object.keys(s.plots).sort(),
        ranges: Object.values(s.plots).map((p) => [p.plot.scales.x.min, p.plot.scales.x.max])};'''


def query(hash):
    from urllib.parse import parse_qs
    return parse_qs(hash.lstrip('#'))


def test_the_view_in_the_link_survives_a_reload_and_follows_each_change(browser, three_runs):
    open_view(browser, three_runs, VIEW)
    # The runs a link leaves out are not drawn: only the first two runs' records count.
    want = {'smooth': 0.3, 'x': 'hours', 'full': True, 'panels': 'series',
            'placement': 'overlay', 'logy': True, 'filter': 'LOSS', 'shown': [True, True, False],
            'hidden': ['solver loss'], 'highlight': 1, 'view': {'min': 0.5, 'max': 2},
            'ylims': {'series:train_loss': [0.01, 1]}, 'y': [0.01, 1],
            'controls': ['0.3', 'hours', 'LOSS', 'series', 'overlay', True, 'robust']}
    losses = sorted('series:' + label for run in ('0', '1') for label in three_runs[1][run]
                    if 'loss' in label and label != 'solver loss')
    for _ in range(2):
        got = browser.execute_script(SHOWN)
        assert dict((k, got[k]) for k in want) == want
        assert got['drawn'] == losses
        assert got['ranges'] and all(x == [0.5, 2] for x in got['ranges'])
        assert query(browser.execute_script('return location.hash')) == query(VIEW)
        browser.refresh()
        drawn(browser, three_runs[1])
    # Each change goes into the link at once, and a reload brings it back.
    browser.find_element('css selector', 'input[name=x][value=iteration]').click()
    settle(browser, 'x', 'iteration')
    browser.execute_script('''
        const f = document.getElementById('filter');
        f.value = 'rpn'; f.dispatchEvent(new Event('input'));''')
    settle(browser, 'filter', 'rpn')
    browser.find_element('css selector', '#runs tr:nth-child(3) input').click()  # the table
    browser.find_element('css selector', '#runs tr:nth-child(2) td.name').click()  # no light
    settle(browser, 'highlight', None)
    link = query(browser.execute_script('return location.hash'))
    assert 'x' not in link and 'zoom' not in link and 'highlight' not in link
    assert link['filter'] == ['rpn'] and 'run' not in link  # every run shown
    browser.refresh()
    drawn(browser, three_runs[1])
    got = browser.execute_script(SHOWN)
    assert (got['filter'], got['shown'], got['highlight']) == ('rpn', [True, True, True], None)
    assert got['drawn'] and all(p.startswith('series:') and 'rpn' in p for p in got['drawn'])


def on_panel(browser, act, tries=5):
    """act(the loss panel's plot area), found afresh when the page has laid its panels out
    again meanwhile (the server's plan of panels may come after the last record)."""
    from selenium.common.exceptions import StaleElementReferenceException
    for left in range(tries - 1, -1, -1):
        try:
            return act(browser.find_element('css selector', '.panel[data-kind=loss] .u-over'))
        except StaleElementReferenceException:
            if not left:
                raise


def test_a_drag_in_y_fixes_that_panel_s_range_in_the_link_until_a_double_click(browser,
                                                                            three_runs):
    from selenium.webdriver.common.action_chains import ActionChains
    open_view(browser, three_runs)
    y = 'const u = trendchart.state.plots.loss.plot; return [u.scales.y.min, u.scales.y.max]'
    whole = browser.execute_script(y)
    on_panel(browser, lambda over: ActionChains(browser).move_to_element_with_offset(
        over, 0, int(-0.3 * over.size['height'])).click_and_hold().move_by_offset(
        3, int(0.4 * over.size['height'])).release().perform())
    fixed = wait_for(lambda: browser.execute_script('return trendchart.state.ylims.loss'), 5,
                     'the range dragged to')
    assert whole[0] < fixed[0] < fixed[1] < whole[1]
    wait_for(lambda: 'y as dragged' in browser.execute_script(
        'return document.querySelector(".panel[data-kind=loss] h2").textContent')
        and browser.execute_script(y) == fixed, 5, 'drawn so, and said')
    assert query(browser.execute_script('return location.hash'))['ylim'] == \
        ['loss:%r:%r' % tuple(fixed)]
    assert 'zoom' not in query(browser.execute_script('return location.hash'))  # x as it was
    browser.refresh()
    drawn(browser, three_runs[1])
    assert browser.execute_script(y) == fixed
    on_panel(browser, lambda over: ActionChains(browser).double_click(over).perform())
    wait_for(lambda: browser.execute_script(y) == whole, 5, 'the range by the rule again')
    assert 'ylim' not in query(browser.execute_script('return location.hash'))


FILTERS = [  # the filter's text, and how Python's re.search reads it (None: as text)
    ('', ''),
    ('LOSS', 'loss'),  # case ignored
    ('^train_(bbox|cls)', '^train_(bbox|cls)'),
    ('lr$', 'lr$'),
    ('accuracy|test loss', 'accuracy|test loss'),
    ('loss_(', None),  # no regular expression: looked for as text, nothing has it
    ('nothing has this', 'nothing has this'),
]


def test_the_filter_draws_only_the_series_it_matches(browser, three_runs):
    open_view(browser, three_runs)
    every = set(label for run in three_runs[1].values() for label in run)
    for text, pattern in FILTERS:
        browser.execute_script('''
            const f = document.getElementById('filter');
            f.value = arguments[0]; f.dispatchEvent(new Event('input'));''', text)
        settle(browser, 'filter', text)
        drawn_series, boxes = browser.execute_script('''
            const drawn = new Set();
            for (const p of Object.values(trendchart.state.plots)) {
              for (const c of p.curves) for (const s of c.name.split(' = ')) drawn.add(s);
            }
            const boxes = [...document.querySelectorAll('#series label:not(.filtered) input')];
            return [[...drawn], boxes.map((b) => b.dataset.series)];''')
        want = set(label for label in every if pattern is not None
                   and re.search(pattern, label, re.I)) if text else every
        assert (set(drawn_series), set(boxes)) == (want, want), text
        assert query(browser.execute_script('return location.hash')).get('filter') == \
            ([text] if text else None)
    assert [e for e in browser.get_log('browser') if e['source'] == 'javascript'] == []


def test_the_runs_table_puts_the_parameters_that_differ_first(browser, three_runs):
    open_view(browser, three_runs)
    parameters = []
    for name in LOGS:
        from log.cli.model.run import Run
        from log.cli.sources import opening
        run = Run(name, opening.open_run(os.path.join(REAL, name), ''), {})
        run.poll(final=True)
        parameters.append(run.facts.parameters)
    head, rows = browser.execute_script('''
        const cells = (tr) => [...tr.children].map((td) => [td.textContent, td.className]);
        return [cells(document.querySelector('#runs thead tr')),
                [...document.querySelectorAll('#runs tbody tr')].map(cells)];''')
    columns = [text for text, _ in head[4:]]
    differs = [text for text, cls in head[4:] if cls == 'differs']
    assert differs == columns[:len(differs)]
    names = set(name for p in parameters for name in p)
    assert set(columns) == names
    printed = [p for p in parameters if p]  # a table prints none: it tells nothing apart
    assert len(printed) == 2
    assert set(differs) == set(n for n in names if len(set(p.get(n) for p in printed)) > 1)
    assert {'base_lr', 'lr_policy', 'max_iter'} <= set(differs) and 'momentum' not in differs
    # Each group in the order every view shows the hyperparameters.
    from log.cli.model.reading import HYPERPARAMETERS
    assert [c for c in HYPERPARAMETERS if c in differs] == differs
    assert [c for c in HYPERPARAMETERS if c in columns[len(differs):]] == columns[len(differs):]
    for row, p, name in zip(rows, parameters, NAMES):
        assert row[1][0] == name
        assert [text for text, _ in row[4:]] == [p.get(c, '') for c in columns]
    # What each run's state says: the classifier reached its max_iter; the others' logs
    # were written longer ago than a minute, whatever the server's start.
    assert [row[2][0].split(':')[0] for row in rows] == ['finished', 'stale', 'stale']
    assert re.match(r'stale: nothing written for .+ \(stale after 1 min 0 s\)$', rows[1][2][0])


def test_a_click_on_a_run_or_its_curve_highlights_it(browser, three_runs):
    from selenium.webdriver.common.action_chains import ActionChains
    open_view(browser, three_runs)
    widths = '''
        return trendchart.state.plots.loss.plot.series.slice(1).map((s) => [s.label, s.width,
          typeof s.stroke === 'function' ? s.stroke() : s.stroke]);'''
    browser.find_element('css selector', '#runs tbody tr:nth-child(3) td.name').click()
    settle(browser, 'highlight', 2)
    for label, width, stroke in browser.execute_script(widths):
        lit = label.startswith(NAMES[2] + ' ')
        assert (width, len(stroke)) == ((2, 7) if lit else (1, 9)), label  # others faded
    wait_for(lambda: browser.execute_script(
        'return [...document.querySelectorAll("#runs tr.highlighted td.name")]'
        '.map((td) => td.textContent)') == [NAMES[2]], 5, 'its row highlighted')
    # A click on the plot, on a point of the classifier's train_loss (the one in view
    # furthest from any other run's point at that x; the table's run, whose records lie a
    # pixel apart, hidden): that run.
    browser.find_element('css selector', '#runs tbody tr:nth-child(3) input').click()
    wait_for(lambda: browser.execute_script(
        'return trendchart.state.plots.loss.curves.every((c) => c.run !== 2)'), 5, 'hidden')
    x, y = browser.execute_script('''
        const p = trendchart.state.plots.loss, u = p.plot, {min, max} = u.scales.y;
        const ci = p.curves.findIndex((c) => c.run === 0 && c.name.split(' = ').includes('train_loss'));
        let best = null, apart = -1;
        u.data[0].forEach((x, i) => {
          const v = u.data[ci + 1][i];
          if (v == null || v < min || v > max) return;
          let near = max - min;
          p.curves.forEach((c, k) => {
            const w = u.data[k + 1][i];
            if (c.run !== 0 && w != null) near = Math.min(near, Math.abs(w - v));
          });
          if (near > apart) { apart = near; best = i; }
        });
        return [u.valToPos(u.data[0][best], 'x'), u.valToPos(u.data[ci + 1][best], 'y')];''')
    over = browser.find_element('css selector', '.panel[data-kind=loss] .u-over')
    size = over.size
    ActionChains(browser).move_to_element_with_offset(
        over, int(x - size['width'] / 2), int(y - size['height'] / 2)).click().perform()
    settle(browser, 'highlight', 0)


def test_hovering_moves_nothing_and_names_each_thing_once(browser, three_runs):
    from selenium.webdriver.common.action_chains import ActionChains
    open_view(browser, three_runs)
    tops = ('return [...document.querySelectorAll(".panel")].map((p) => '
            '[p.getBoundingClientRect().top, p.offsetHeight])')
    before = steady(browser, tops)
    over = browser.find_element('css selector', '.panel[data-kind=loss] .u-over')
    width = over.size['width']
    for at in (-0.45, -0.3, 0, 0.2, 0.45):
        ActionChains(browser).move_to_element_with_offset(over, int(width * at), 0).perform()
        text = wait_for(lambda: browser.find_element(
            'css selector', '.panel[data-kind=loss] .hover').text, 5, 'the hover line')
        assert browser.execute_script(tops) == before
        run = [name for name in NAMES if text.startswith(name + SEP)]
        assert len(run) == 1 and text.count(run[0]) == 1, text
        assert text.count('iteration') == 1 and len(re.findall(r' \d+\.\d{3} h', text)) == 1, text
        series = text.split(SEP)[1].split(' = ')  # a series drawn once for its twin too
        assert set(series) <= set(three_runs[1][str(NAMES.index(run[0]))]), text
    # Panels share the window's height: by kind, none is cut off below it.
    assert browser.execute_script(
        'const p = [...document.querySelectorAll(".panel")].pop();'
        'return p.getBoundingClientRect().bottom <= window.innerHeight')


def test_smoothing_is_on_by_default_and_a_link_can_turn_it_off(browser, three_runs):
    from log.cli.render.smoothing import DEFAULT_WEIGHT
    browser.get_log('browser')  # what earlier pages said: not this one's
    open_view(browser, three_runs)
    settle(browser, 'smooth', DEFAULT_WEIGHT)
    assert query(browser.execute_script('return location.hash'))['smooth'] == [str(DEFAULT_WEIGHT)]
    raw = '''return Object.values(trendchart.state.plots).map((p) => [p.kind, p.rawDrawn,
                                                                   p.curves.length]);'''
    # Each smoothed curve over its faint raw values; the learning rate never smoothed. Seen in
    # one look at the page, once its runs' data and panels have come (each lays it out anew).
    def each_over_its_raw_values():
        plots = browser.execute_script(raw)
        return plots and all(drawn == (0 if kind == 'lr' else count)
                             for kind, drawn, count in plots)
    wait_for(each_over_its_raw_values, 5, 'each smoothed curve over its raw values')
    assert [e for e in browser.get_log('browser') if e['source'] == 'javascript'] == []
    open_view(browser, three_runs, '#smooth=0')
    settle(browser, 'smooth', 0)
    assert all(drawn == 0 for _, drawn, _ in browser.execute_script(raw))


@pytest.mark.parametrize('first, step', [
    (0, 2100),  # to 2.1 million: ticks 100,000 apart, 53 px, once labelled 61 px wide
    (10 ** 6, 2500),
    (0, 20000),  # to 20 million
])
def test_x_labels_do_not_overlap_past_a_million_iterations(browser, tmpdir, first, step):
    log = str(tmpdir.join('long.csv'))
    with open(os.path.join(REAL, 'detector-b.train.csv')) as f:
        lines = f.read().splitlines()
    with open(log, 'w') as f:
        f.write(lines[0] + '\n')
        for i, line in enumerate(lines[1:1001]):
            f.write('%d,%s\n' % (first + step * i, line.split(',', 1)[1]))
    served = Served(tmpdir, [log])
    try:
        browser.get(served.local())
        drawn(browser, {'0': dict((label, 1000) for label in fresh_series(log, ''))})
        assert browser.execute_script('return window.innerWidth') <= 1200
        labels = browser.execute_script('''
            const u = trendchart.state.plots.loss.plot, axis = u.axes[0];
            u.ctx.font = axis.font[0];
            return axis._values.map((text, i) => text ? [u.valToPos(axis._splits[i], 'x'),
                                                         u.ctx.measureText(text).width / devicePixelRatio, text] : null)
              .filter((v) => v);''')
        assert len(labels) >= 4, labels
        for (x0, w0, _), (x1, w1, _) in zip(labels, labels[1:]):
            assert x0 + w0 / 2 + 4 < x1 - w1 / 2, labels  # a gap between neighbours
    finally:
        status, _, err = served.stop()
    assert status == 0, err


def test_a_panel_per_series_gives_each_its_own_y_axis_in_a_grid(browser, three_runs):
    open_view(browser, three_runs, '#panels=series&run=detector-b.train&smooth=0')
    panels = steady(browser, '''
        return Object.values(trendchart.state.plots).map((p) => {
          const r = p.box.getBoundingClientRect();
          return [p.name, p.plot.scales.y.min, p.plot.scales.y.max, r.left, r.top, r.width];
        });''')
    names = sorted(name for name, _, _, _, _, _ in panels)
    assert names == sorted('series:' + label for label in three_runs[1]['2'])
    # A small loss no longer lies flat under a large one: each fills its own panel, the
    # smallest (rpn_loss_bbox) half as tall as the panel all losses share.
    spans = [high - low for name, low, high, _, _, _ in panels if 'loss' in name]
    open_view(browser, three_runs, '#run=detector-b.train&smooth=0')
    shared = browser.execute_script(
        'const y = trendchart.state.plots.loss.plot.scales.y; return y.max - y.min')
    assert len(spans) == 4 and min(spans) < 0.6 * shared, (spans, shared)
    # Side by side in the window's width, as many to a row as fit.
    rows = {}
    for _, _, _, left, top, width in panels:
        rows.setdefault(round(top), []).append((left, width))
    assert len(rows) < len(panels) and all(
        sum(w for _, w in row) <= browser.execute_script('return window.innerWidth')
        for row in rows.values())


def test_many_runs_take_the_run_chart_s_colours(browser, tmpdir):
    from log.cli.render.colours import MANY_RUNS, run_colours
    count = MANY_RUNS + 1  # past the palette: the chart's colour map
    logs = []
    for i in range(count):
        logs.append(str(tmpdir.join('run-%d.raw.log' % i)))
        os.link(os.path.join(REAL, 'detector-d.raw.log'), logs[-1])
    served = Served(tmpdir, logs)
    try:
        browser.get(served.local())
        counts = dict((label, len(s.iters)) for label, s in fresh_series(logs[0], '').items())
        drawn(browser, dict((str(i), counts) for i in range(count)))
        want = run_colours(count)
        swatches = browser.execute_script('''
            const hex = (rgb) => '#' + rgb.match(/\\d+/g).map((v) => Number(v).toString(16)
              .padStart(2, '0')).join('');
            return [...document.querySelectorAll('#runs .swatch')].map(
              (s) => hex(s.style.background));''')
        assert swatches == want
        strokes = browser.execute_script('''
            const p = trendchart.state.plots.loss;
            return p.curves.map((c, i) => [c.run, p.plot.series[i + 1].stroke()]);''')
        assert strokes and all(stroke == want[run] for run, stroke in strokes), strokes
    finally:
        status, _, err = served.stop()
    assert status == 0, err


def test_a_stream_refused_for_what_the_page_holds_is_asked_afresh(browser, three_runs):
    served, counts = three_runs
    open_view(browser, three_runs)
    # The page's holdings as the server refuses them (a 400), as it would refuse a since too
    # long for a request: asked again afresh, the stream opens and every record is drawn.
    browser.execute_script('''
        window.since = () => '{"0": [1e999, {}]}';
        source.close();
        connect();''')
    wait_for(lambda: browser.execute_script(
        "return source.readyState === EventSource.OPEN"
        " && document.getElementById('connection').textContent === ''"), LOAD,
        'the stream open again')
    drawn(browser, counts)
