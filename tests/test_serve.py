# --serve without a browser: what the server answers and refuses (paths, hosts, the token),
# its event stream (only what is new, a resumed stream, a rewritten or deleted log), how
# it fails and stops, and the bounded queues of its pages.
import json
import os
import socket
import sys
import threading
import time

import pytest

from isolated import python_m_log
from served import REAL, Served, Writer, get, needs_python3, read_line, wait_for
from versions import PY2, py2_only

DETECTOR_B = os.path.join(REAL, 'detector-b.train.csv')


@py2_only('the option exists there only to be refused')
def test_serve_is_refused_on_python_2_in_one_line_naming_python_3(tmpdir):
    status, out, err = python_m_log(tmpdir, [DETECTOR_B, '--serve', '0'])
    assert status == 2
    assert err.count('\n') == 1 and 'Python 3' in err, err
    assert out == ''


@pytest.mark.parametrize('text, address', [
    ('8000', ('127.0.0.1', 8000)),
    ('0', ('127.0.0.1', 0)),
    ('0.0.0.0:8000', ('0.0.0.0', 8000)),
    ('[::1]:9000', ('::1', 9000)),
    ('localhost:65535', ('localhost', 65535)),
    ('', None), ('x', None), (':80', None), ('host:', None), ('70000', None),
    ('127.0.0.1:-1', None),
])
def test_serve_address(text, address):
    import argparse
    from log.cli.options import serve_address
    if address is None:
        with pytest.raises(argparse.ArgumentTypeError):
            serve_address(text)
    else:
        assert serve_address(text) == address


def events_of(stream, wanted, timeout=20):
    """Reads server-sent events from a raw response until wanted(events) holds at the end
    of a batch (each poll's events, and the catch-up, end with a status event)."""
    events, buffer = [], b''
    end = time.time() + timeout
    stream.settimeout(0.5)
    while not (events and events[-1][0] == 'status' and wanted(events)):
        assert time.time() < end, 'events so far: %r' % [name for name, _ in events]
        try:
            chunk = stream.recv(1 << 20)
        except socket.timeout:
            continue
        assert chunk, 'the stream ended'
        buffer += chunk
        while b'\n\n' in buffer and not (events and events[-1][0] == 'status'
                                          and wanted(events)):
            block, buffer = buffer.split(b'\n\n', 1)
            lines = dict(line.split(b': ', 1) for line in block.split(b'\n')
                         if line and not line.startswith(b':'))
            if b'event' in lines:
                events.append((lines[b'event'].decode(), json.loads(lines[b'data'].decode())))
    stream.left = buffer + stream.left
    return events


class Stream(object):
    """A raw connection to the event stream, its response headers read; with gzip, asking
    for the stream compressed (and decompressing it)."""

    def __init__(self, port, target, gzip=False):
        import zlib
        self.socket = socket.create_connection(('127.0.0.1', port), timeout=10)
        asked = 'Accept-Encoding: gzip, deflate\r\n' if gzip else ''
        self.socket.sendall(('GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n%s\r\n'
                             % (target, port, asked)).encode())
        self.unpack = zlib.decompressobj(16 + zlib.MAX_WBITS) if gzip else None
        head = b''
        while b'\r\n\r\n' not in head:
            chunk = self.socket.recv(4096)
            assert chunk, 'no response: %r' % head
            head += chunk
        self.head, left = head.split(b'\r\n\r\n', 1)
        assert self.head.startswith(b'HTTP/1.1 200 '), self.head
        assert (b'Content-Encoding: gzip' in self.head) == gzip, self.head
        self.left = self.unpacked(left)

    def unpacked(self, data):
        return data if self.unpack is None else self.unpack.decompress(data)

    def settimeout(self, timeout):
        self.socket.settimeout(timeout)

    def recv(self, size):
        if self.left:
            data, self.left = self.left, b''
            return data
        data = self.socket.recv(size)
        return self.unpacked(data) if data else data

    def close(self):
        self.socket.close()


def open_stream(port, since='', path=None, gzip=False):
    from urllib.parse import quote
    return Stream(port, path or '/events?since=%s' % quote(since), gzip)


LOSS = 'train_bbox_loss'
SERIES = ['train_bbox_loss', 'train_cls_loss', 'train_rpn_cls_loss', 'train_rpn_loss_bbox',
          'train_lr']


def data_records(events, series=LOSS):
    return [(p['start'], len(p['values'])) for name, p in events
            if name == 'data' and p['series'] == series]


def received(events, start, count):
    """Did the data events bring exactly the records start .. start+count, in order?"""
    records = data_records(events)
    return (sum(n for _, n in records) >= count
            and [s for s, _ in records] == [start + sum(n for _, n in records[:i])
                                            for i in range(len(records))])


def serve_records(tmpdir, count, address='127.0.0.1:0'):
    """(log path, its writer, the server): a log of the first count records of a real
    log, being served."""
    log = str(tmpdir.join('train.csv'))
    writer = Writer(log, DETECTOR_B)
    writer.write(count)
    return log, writer, Served(tmpdir, [log], address=address)


def following(tmpdir, count):
    """serve_records, and a page's stream read past its catch-up."""
    log, writer, served = serve_records(tmpdir, count)
    try:
        stream = open_stream(served.port)
        events_of(stream, lambda e: data_records(e))
    except BaseException:
        served.stop()
        raise
    return log, writer, served, stream


@needs_python3
def test_the_stream_sends_what_is_new_resumes_and_resets(tmpdir):
    log, writer, served = serve_records(tmpdir, 100)
    try:
        first = open_stream(served.port)
        events = events_of(first, lambda e: sum(n for _, n in data_records(e)) >= 100)
        assert [name for name, _ in events[:2]] == ['settings', 'runs']
        assert events[1][1][0]['paths'] == [log]
        assert data_records(events) == [(0, 100)]
        payloads = [p for name, p in events if name == 'data']
        assert [p['series'] for p in payloads] == SERIES
        # The table's columns share their records' x: sent once.
        assert [p.get('same_x') for p in payloads] == [None] + [LOSS] * (len(SERIES) - 1)
        payload = payloads[0]
        last = writer.records[99].split(',')
        assert (payload['iters'][-1], payload['seconds'][-1], payload['values'][-1]) \
            == (float(last[0]), float(last[1]), float(last[3]))
        # Appended records arrive as records after the 100 the page has, compressed
        # (gzip, flushed at each batch) for a page that takes it.
        packed = open_stream(served.port, gzip=True)
        assert events_of(packed, lambda e: data_records(e)) == events
        writer.write(50)
        more = events_of(first, lambda e: received(e, 100, 50))
        assert sum(n for _, n in data_records(more)) == 50
        assert events_of(packed, lambda e: received(e, 100, 50)) == more
        packed.close()
        # A page that comes back holding 120 records gets the 30 after them.
        epoch = payload['epoch']
        held = dict((label, 120) for label in SERIES)
        resumed = open_stream(served.port, since=json.dumps({0: [epoch, held]}))
        back = events_of(resumed, lambda e: data_records(e, 'train_lr'))
        for label in SERIES:
            assert data_records(back, label) == [(120, 30)]
        assert 'reset' not in [name for name, _ in back]
        resumed.close()
        # A rewritten log (a new run) starts its curves again, in a new epoch.
        Writer(log + '.new', DETECTOR_B).write(10)
        os.rename(log + '.new', log)
        reset = events_of(first, lambda e: data_records(e))
        names = [name for name, _ in reset]
        assert names.index('reset') < names.index('data')
        assert [p['epoch'] for name, p in reset if name == 'reset'] == [epoch + 1]
        assert data_records(reset) == [(0, 10)]
        first.close()
    finally:
        status, out, err = served.stop()
    assert status == 0, err
    assert err == ''


@needs_python3
def test_a_deleted_log_is_shown_and_the_server_keeps_serving(tmpdir):
    log, _, served, stream = following(tmpdir, 20)
    try:
        os.remove(log)
        gone = events_of(stream, lambda e: any(
            name == 'status' and p['state'] == 'missing' for name, p in e))
        message = [p['message'] for name, p in gone if name == 'status'][-1]
        assert log in message and 'deleted' in message
        assert get(served.local())[0] == 200
        Writer(log, DETECTOR_B).write(5)
        back = events_of(stream, lambda e: data_records(e))
        assert data_records(back) == [(0, 5)]
        assert [p['state'] for name, p in back if name == 'status'][-1] == 'running'
        stream.close()
    finally:
        status, _, err = served.stop()
    assert status == 0, err


@needs_python3
def test_a_page_that_disconnects_mid_stream_leaves_the_others_receiving(tmpdir):
    log, writer, served, staying = following(tmpdir, 10)
    try:
        for _ in range(5):
            leaving = open_stream(served.port).socket  # mid-stream
            leaving.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b'\x01\0\0\0\0\0\0\0')
            leaving.close()  # a reset, as a killed browser leaves it
            writer.write(1000)
        got = events_of(staying, lambda e: sum(n for _, n in data_records(e)) >= 5000)
        assert sum(n for _, n in data_records(got)) == 5000
        staying.close()
    finally:
        status, _, err = served.stop()
    assert status == 0 and err == '', err


@pytest.fixture(scope='module')
def served_once(tmpdir_factory):
    if PY2:
        pytest.skip('--serve is Python 3 only')
    tmpdir = tmpdir_factory.mktemp('served')
    log, _, served = serve_records(tmpdir, 3)
    yield served
    served.stop()


# Requests that must reach nothing but the page, its assets and the stream, whatever they
# name: the static folder's other files, the package's sources, the logs, the system's files.
@pytest.mark.parametrize('path', [
    '/../../../../etc/passwd', '/static/../server.py', '/static/../../cli/main.py',
    '/static/vendor/uPlot.LICENSE', '/static/index.html', '/static/%2e%2e/server.py',
    '/%2e%2e/%2e%2e/etc/passwd', '/static//etc/passwd', '/train.csv', '/events/../train.csv',
    '//etc/passwd', '/static/page.js/../../feed.py', '/static/page.js%00.py',
])
@needs_python3
def test_no_request_reaches_a_file(served_once, path):
    import http.client
    connection = http.client.HTTPConnection('127.0.0.1', served_once.port, timeout=10)
    connection.request('GET', path)
    response = connection.getresponse()
    body = response.read()
    assert response.status == 404, (response.status, body[:200])
    assert body == b'not found\n'


@needs_python3
def test_on_loopback_only_loopback_host_names_are_answered(tmpdir):
    log, _, served = serve_records(tmpdir, 3)
    try:
        assert 'token' not in served.url
        for host, status in [('127.0.0.1:%d' % served.port, 200), ('localhost', 200),
                             ('[::1]:80', 200), ('attacker.example:%d' % served.port, 403),
                             ('127.0.0.1.attacker.example', 403)]:
            assert get(served.local(), {'Host': host})[0] == status, host
    finally:
        served.stop()


@needs_python3
def test_off_loopback_every_request_needs_the_token_printed_once(tmpdir):
    # Bound to every address, reached here on loopback only.
    log, _, served = serve_records(tmpdir, 3, address='0.0.0.0:0')
    try:
        token = served.url.split('token=')[1]
        assert len(token) >= 24
        base = 'http://127.0.0.1:%d' % served.port
        for path in ('/', '/static/page.js', '/static/uPlot.iife.js', '/events'):
            assert get(base + path)[0] == 403, path
            wrong = token[:-1] + ('y' if token.endswith('x') else 'x')
            assert get(base + path + '?token=' + wrong)[0] == 403, path
            assert get(base + path + '?token=')[0] == 403, path
        status, body = get(base + '/?token=' + token)
        assert status == 200 and ('data-token="%s"' % token).encode() in body
        stream = open_stream(served.port, path='/events?token=' + token)
        assert events_of(stream, lambda e: data_records(e))
        stream.close()
    finally:
        status, out, err = served.stop()
    assert status == 0, err
    assert (served.url + out).count(token) == 1


@needs_python3
def test_a_port_in_use_is_one_line_and_exit_1(tmpdir):
    taken = socket.socket()
    taken.bind(('127.0.0.1', 0))
    taken.listen(1)
    try:
        port = taken.getsockname()[1]
        status, out, err = python_m_log(tmpdir, [DETECTOR_B, '--serve', str(port)])
    finally:
        taken.close()
    assert status == 1
    assert err.count('\n') == 1 and err.startswith('trendchart: 127.0.0.1:%d: ' % port), err
    assert 'in use' in err


@needs_python3
def test_ctrl_c_stops_cleanly_with_pages_connected(tmpdir):
    served = Served(tmpdir, [DETECTOR_B])
    streams = [open_stream(served.port) for _ in range(3)]
    for stream in streams:
        events_of(stream, lambda e: data_records(e))
    status, out, err = served.stop(timeout=15)
    assert status == 0, err
    assert err == ''
    assert out.splitlines()[-1] == 'stopped'
    for stream in streams:
        stream.close()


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
def test_a_run_that_cannot_be_opened_is_one_line_and_the_others_are_served(tmpdir):
    missing = str(tmpdir.join('gone.csv'))
    status, out, err = python_m_log(tmpdir, [missing, '--serve', '0'])
    assert (status, out) == (1, '')
    assert err == 'trendchart: %s: no such file (the training log)\n' % missing
    served = Served(tmpdir, [missing + '+', DETECTOR_B + '+'])  # two runs of a table each
    try:
        stream = open_stream(served.port)
        runs = dict(events_of(stream, lambda e: True))['runs']
        stream.close()
        assert [run['name'] for run in runs] == ['detector-b.train']
    finally:
        status, out, err = served.stop()
    assert status == 0
    assert err == 'trendchart: %s: no such file (the training log)\n' % missing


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
