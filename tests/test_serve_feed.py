# What --serve sends, without a server: the bounded queue of its pages (a slow page is
# dropped), numbers as the page's JSON reads them, how long a run may pause before it is
# stale, and a run's feed of records, stages and a resume that supersedes what the page holds.
import os
import time

import pytest

from served import REAL, Writer, needs_python3


@needs_python3
def test_a_slow_page_is_dropped_and_the_others_keep_receiving():
    from log.web.clients import Backlog
    backlog = Backlog(limit=1000)
    slow = quick = 0  # the poll each page has sent last
    took = []
    for i in range(1, 21):
        started = time.time()
        backlog.publish(i, [('data', {'n': i, 'fill': 'x' * 80})])
        took.append(time.time() - started)
        batches, quick = backlog.after(quick)
        assert [b'"n":%d,' % i in data for data in batches] == [True]
    assert backlog.after(slow) is None  # dropped: its stream ends, the page reconnects
    assert backlog.size <= 1000
    assert max(took) < 0.5  # never waited for the slow page
    backlog.publish(21, [('data', {'n': 'last'})])
    batches, quick = backlog.after(quick)
    assert quick == 21 and b'"last"' in b''.join(batches)
    assert backlog.after(quick) == ([], 21)


@needs_python3
@pytest.mark.parametrize('values, text', [
    ([1.0, float('nan'), 2.5], '[1.0,null,2.5]'),
    ([float('inf'), -float('inf')], '[1e999,-1e999]'),
    ([], '[]'),
])
def test_numbers_are_sent_as_json_the_page_reads(values, text):
    from log.web.clients import Numbers, event_bytes
    data = event_bytes('data', {'name': 'NaN Infinity', 'values': Numbers(values)})
    assert data == ('event: data\ndata: {"name":"NaN Infinity","values":%s}\n\n' % text).encode()


class Clock(object):
    def __init__(self):
        self.now = 1000.0

    def __call__(self):
        return self.now


@needs_python3
@pytest.mark.parametrize('seconds, after', [
    ([0, 100, 200, 300], 500),  # five of its usual gaps
    ([0, 1, 2], 60),  # at least a minute
    ([0, 1, 2, 1000], 60),  # the usual gap, not one pause
    ([float('nan'), 0, 100, 200], 500),  # a time that is no number does not count
    ([], 60),
])
def test_how_long_a_run_may_pause_before_it_is_stale(seconds, after):
    from log.web.feed import stale_after
    assert stale_after(seconds) == after


@needs_python3
def test_each_record_s_stage_and_the_run_s_stages_reach_the_page(tmpdir):
    from log.cli.model.run import Run
    from log.cli.sources import opening as sources
    from log.web import feed
    log = str(tmpdir.join('train.csv'))
    writer = Writer(log, os.path.join(REAL, 'detector-e-altopt.train.csv'))  # 4000 + 582
    writer.write(3990)
    run = feed.RunFeed(0, Run('train', sources.open_run(log, ''), {}), Clock())

    def polled():
        events = run.poll()
        data = [p for name, p in events if name == 'data']
        stages = [(s['number'], s['offset']) for s in events[-1][1]['stages']]
        assert all(isinstance(s['name'], str) for s in events[-1][1]['stages'])
        return data, stages

    # One stage so far: no stage sent with the records.
    data, stages = polled()
    assert stages == [(1, 0.0)] and len(data) == 5  # four losses and the lr
    assert not any('stage' in p for p in data) and data[0]['iters'][-1] == 79780
    writer.write(20)
    data, stages = polled()
    assert stages == [(1, 0.0), (2, 79980.0)]
    assert data[0]['stage'] == [0] * 10 + [1] * 10
    assert all(p['same_x'] == data[0]['series'] for p in data[1:])


@needs_python3
def test_a_resume_that_supersedes_records_the_page_holds_starts_the_run_again(tmpdir):
    from log.cli.model.run import Run
    from log.cli.sources import opening as sources
    from log.web import feed
    with open(os.path.join(os.path.dirname(REAL), 'stages', 'resumed.log')) as f:
        lines = f.read().splitlines(True)
    resumed = next(i for i, line in enumerate(lines) if 'Initializing solver' in line and i)
    log = tmpdir.join('resumed.log')
    log.write(''.join(lines[:resumed]))  # up to iteration 60
    run = feed.RunFeed(0, Run('resumed', sources.open_run(str(log), ''), {}), Clock())
    assert [name for name, _ in run.poll()] == ['data'] * 3 + ['status']
    log.write(''.join(lines[resumed:]), mode='a')  # resumed from 40: 60 is superseded
    events = run.poll()
    assert [name for name, _ in events] == ['reset'] + ['data'] * 3 + ['status']
    data = dict((p['series'], p) for name, p in events if name == 'data')
    loss = data['solver loss']
    assert loss['start'] == 0 and loss['epoch'] == 1
    held = dict((s.label, s) for s in run.view.series)
    assert loss['iters'] == held['solver loss'].iters.tolist()
    assert loss['values'] == held['solver loss'].values.tolist()
    assert run.poll() == []  # and only once
