# --serve's page as a client sees it before any drawing: its files sent compressed to a
# client that takes them, its favicon; and where each run stands (running, stale, finished,
# waiting; deleted, unreadable) by its last record and its logs' own time.
import os

import pytest

from served import REAL, Served, Writer, get, needs_python3
from versions import PY2

DETECTOR_B = os.path.join(REAL, 'detector-b.train.csv')
SERIES = ['train_bbox_loss', 'train_cls_loss', 'train_rpn_cls_loss', 'train_rpn_loss_bbox',
          'train_lr']


@pytest.fixture(scope='module')
def served_once(tmpdir_factory):
    if PY2:
        pytest.skip('--serve is Python 3 only')
    log = str(tmpdir_factory.mktemp('served').join('train.csv'))
    Writer(log, DETECTOR_B).write(3)
    served = Served(os.path.dirname(log), [log])
    yield served
    served.stop()


def asset(port, path, accept):
    """(status, headers, body as sent) of a GET of path with that Accept-Encoding."""
    import http.client
    connection = http.client.HTTPConnection('127.0.0.1', port, timeout=10)
    connection.request('GET', path, headers={'Accept-Encoding': accept} if accept else {})
    response = connection.getresponse()
    found = response.status, dict(response.getheaders()), response.read()
    connection.close()
    return found


@needs_python3
@pytest.mark.parametrize('accept, packed', [
    ('gzip, deflate, br', True), ('br;q=1.0, gzip;q=0.8', True), ('*', True),
    (None, False), ('identity', False), ('gzip;q=0', False), ('deflate', False),
])
def test_the_page_s_files_are_sent_compressed_to_a_client_that_takes_it(served_once, accept,
                                                                         packed):
    import gzip
    from log.web.server import ASSETS, STATIC
    for path, (name, kind) in sorted(ASSETS.items()):
        status, headers, body = asset(served_once.port, path, accept)
        assert status == 200 and headers['Content-Type'] == kind, path
        assert headers.get('Content-Encoding') == ('gzip' if packed else None), path
        assert 'Accept-Encoding' in headers['Vary'] and int(headers['Content-Length']) == len(body)
        with open(os.path.join(STATIC, name), 'rb') as f:
            plain = f.read().replace(b'{{token}}', b'')
        assert (gzip.decompress(body) if packed else body) == plain, path
        if packed and name.endswith('uPlot.iife.js'):
            assert len(body) < len(plain) / 3


@needs_python3
@pytest.mark.parametrize('accept, packed', [
    ('gzip, deflate', True), ('gzip;q=0, deflate', False), ('gzip;q=0.0', False), (None, False),
])
def test_the_event_stream_is_compressed_only_for_a_client_that_takes_gzip(served_once, accept,
                                                                          packed):
    import http.client
    connection = http.client.HTTPConnection('127.0.0.1', served_once.port, timeout=10)
    connection.request('GET', '/events', headers={'Accept-Encoding': accept} if accept else {})
    response = connection.getresponse()  # the headers only: the stream does not end
    assert response.status == 200
    assert response.getheader('Content-Encoding') == ('gzip' if packed else None)
    connection.close()


@needs_python3
def test_the_favicon_is_served_and_named_by_the_page(served_once):
    status, headers, body = asset(served_once.port, '/favicon.ico', None)
    assert (status, headers['Content-Type']) == (200, 'image/svg+xml') and b'<svg' in body
    page = get(served_once.local())[1].decode()
    assert '<link rel="icon" type="image/svg+xml" href="static/favicon.svg?token=">' in page
    assert asset(served_once.port, '/static/favicon.svg', None)[2] == body


class Clock(object):
    def __init__(self):
        self.now = 1000.0

    def __call__(self):
        return self.now


def feed_of(log):
    from log.cli.model.run import Run
    from log.cli.sources import opening as sources
    from log.web import feed
    clock = Clock()
    return feed.RunFeed(0, Run('train', sources.open_run(log, ''), {}), clock), clock


@needs_python3
def test_a_run_s_state_comes_from_the_log_s_own_time_not_the_server_s_start(tmpdir):
    from log.web import feed
    log = str(tmpdir.join('train.csv'))
    writer = Writer(log, DETECTOR_B)  # a record about every 6 s
    writer.write(30)
    run, clock = feed_of(log)
    clock.now = os.stat(log).st_mtime + 1
    assert [name for name, _ in run.poll()] == ['data'] * len(SERIES) + ['status']

    def state_after(seconds):
        clock.now += seconds
        events = run.poll()
        return run.state, [name for name, _ in events]

    assert state_after(feed.STALE_MIN - 2) == ('running', [])
    assert state_after(2) == ('stale', ['status'])
    assert state_after(100) == ('stale', [])
    writer.write(1)
    clock.now = os.stat(log).st_mtime
    assert state_after(1) == ('running', ['data'] * len(SERIES) + ['status'])
    # A log written months ago is stale from the first look, whenever the server started.
    old, clock = feed_of(log)
    clock.now = os.stat(log).st_mtime + 90 * 86400
    old.poll()
    status = old.status()
    assert status['state'] == 'stale'
    assert status['written_at'] == os.stat(log).st_mtime
    assert status['stale_after'] == feed.STALE_MIN


STATE_CASES = [  # (last iteration, max_iter, seconds since the log was written, state)
    (None, None, 0, 'waiting'),
    (None, 1000, 10 ** 6, 'waiting'),
    (500, 1000, 0, 'running'),
    (500, None, 0, 'running'),
    (500, 1000, 61, 'stale'),
    (500, 1000, 60, 'running'),  # stale only past the pause
    (1000, 1000, 10 ** 6, 'finished'),  # finished, however long ago
    (1200, 1000, 0, 'finished'),
]


@needs_python3
@pytest.mark.parametrize('last, max_iter, age, state', STATE_CASES)
def test_where_a_run_stands(last, max_iter, age, state):
    from log.web.feed import run_state

    class Progress(object):
        last_iteration = last

    Progress.max_iter = max_iter
    assert run_state(Progress(), 1000.0, 1000.0 + age, 60.0) == state


@needs_python3
def test_an_empty_log_waits_and_a_symlink_loop_is_unreadable(tmpdir):
    log = str(tmpdir.join('train.csv'))
    Writer(log, DETECTOR_B).write(30)
    run, clock = feed_of(log)
    clock.now = os.stat(log).st_mtime
    run.poll()
    assert run.state == 'running'
    open(log, 'w').close()  # truncated to nothing: its writer starts again
    events = run.poll()
    assert run.state == 'waiting' and ('status', run.status()) == events[-1]
    os.remove(log)
    os.symlink(log, log)
    run.poll()
    assert run.state == 'unreadable'
    assert run.message.startswith(log + ': ') and 'deleted' not in run.message
    os.remove(log)
    run.poll()
    assert (run.state, run.message) == ('missing', '%s: deleted' % log)
