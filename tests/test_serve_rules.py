# The live page's own rules (log/web/static/rules.js), run in headless Chromium on the table
# of cases that the run chart meets (chart_cases.json, test_runchart_cases.py): no case may
# differ. Numbers cross to the browser as JSON, which has no nan or infinities: those travel
# as the table writes them.
import math
import os

import pytest

from chart_cases import WORDS, agree, cases
from served import Served, browser_or_skip, needs_python3, wait_for

pytestmark = needs_python3

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'examples')
# Each group of cases through the page's function: the case's words ('nan': a printed nan,
# null to the page) read back, the result's non-finite numbers written as words.
RUN = '''
const [group, found] = arguments;
const back = (v) => (v === 'nan' ? null : v === 'inf' ? Infinity : v === '-inf' ? -Infinity
  : Array.isArray(v) ? v.map(back) : v);
const out = (v) => (Array.isArray(v) ? v.map(out) : typeof v !== 'number' || isFinite(v) ? v
  : isNaN(v) ? 'nan' : v > 0 ? 'inf' : '-inf');
const rules = window.chartRules;
const run = {
  smoothing: (c) => rules.smoothed(back(c.values), c.weight, c.stage),
  weights: (c) => rules.runWeights(c.weight, c.curves.map(rules.spacing)),
  y_range: (c) => rules.yRange(c.curves.map((k) => [k.x, back(k.raw), back(k.shown)]),
                               c.limit, c.logy),
  placement: (c) => [rules.placed(c.iters, c.stage, c.offsets, 'after'),
                     rules.boundaries(c.offsets, 'after'),
                     rules.placed(c.iters, c.stage, c.offsets, 'overlay'),
                     rules.boundaries(c.offsets, 'overlay')],
  lr_log_axis: (c) => rules.spansDecades(back(c.curves)),
}[group];
return found.map((c) => out(run(c)));
'''


def words(value):
    """Non-finite floats as the table writes them (JSON has none)."""
    if isinstance(value, list):
        return [words(v) for v in value]
    if isinstance(value, dict):
        return dict((k, words(v)) for k, v in value.items())
    if isinstance(value, float) and not math.isfinite(value):
        return 'nan' if math.isnan(value) else 'inf' if value > 0 else '-inf'
    return value


def read_back(value):
    if isinstance(value, list):
        return [read_back(v) for v in value]
    return WORDS.get(value, value) if isinstance(value, str) else value


def expected(group, case):
    if group == 'smoothing':
        return case['shown']
    if group == 'weights':
        return case['weights']
    if group == 'y_range':
        return case['range']
    if group == 'placement':
        return [case['placed'], case['boundaries'], [float(x) for x in case['iters']], []]
    return case['log']


@pytest.fixture(scope='module')
def page(tmpdir_factory):
    driver = browser_or_skip()
    logs = [os.path.join(EXAMPLES, name) for name in ('train.log', 'test.log')]
    served = Served(str(tmpdir_factory.mktemp('rules')), logs)
    try:
        driver.get(served.local())
        wait_for(lambda: driver.execute_script('return window.chartRules !== undefined'), 30,
                 'the page script')
        yield driver
    finally:
        driver.quit()
        served.stop()


@pytest.mark.parametrize('group', ['smoothing', 'weights', 'y_range', 'placement',
                                   'lr_log_axis'])
def test_the_page_meets_every_case_of_the_chart(page, group):
    found = cases(group)
    got = read_back(page.execute_script(RUN, group, [words(case) for _, case in found]))
    differ = [(name, result, expected(group, case)) for (name, case), result in zip(found, got)
              if not agree(result, expected(group, case))]
    assert len(got) == len(found)
    assert not differ, '\n'.join('%s: the page %r, the chart %r' % d for d in differ)
