# --serve against clients that misbehave: malformed queries, other sites' pages, clients that
# never send a whole request or never read, clients that leave mid-answer, rapid connects,
# a page that connects to a long run, a kept-alive connection, and a signal at any moment
# of the server's wait. Every wait is bounded.
import json
import os
import socket
import sys
import textwrap
import time

import pytest

from event_stream import DETECTOR_B, data_records, events_of, open_stream, serve_records
from isolated import python_m_log_env
from served import Served, get, needs_python3
from versions import subprocess

pytestmark = needs_python3


def raw(port, text, source='127.0.0.1', timeout=10):
    """The whole answer to a request sent as it is, read until the server closes (or
    resets: it closed before reading the request)."""
    s = socket.socket()
    s.settimeout(timeout)
    s.bind((source, 0))
    s.connect(('127.0.0.1', port))
    s.sendall(text)
    answer = b''
    while True:
        try:
            chunk = s.recv(65536)
        except (socket.timeout, ConnectionResetError):
            break
        if not chunk:
            break
        answer += chunk
    s.close()
    return answer


def stream_request(port, since, headers=''):
    from urllib.parse import quote
    return ('GET /events?since=%s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n%s\r\n'
            % (quote(since), port, headers)).encode()


@pytest.fixture(scope='module')
def served(tmpdir_factory):
    tmpdir = tmpdir_factory.mktemp('hostile')
    log, _, served = serve_records(tmpdir, 30)
    yield served
    status, _, err = served.stop()
    assert status == 0 and err == '', err


@pytest.mark.parametrize('since, reason', [
    ('{"0":[1e999,{}]}', 'epoch'),
    ('[' * 20000, 'nested too deep'),
    ('{"0":[0,{"train_bbox_loss":-5}]}', 'records count'),
    ('{"-1":[0,{}]}', 'run'),
    ('{"0":[0,{"train_bbox_loss":2.5}]}', 'records count'),
    ('{"0":[0,{"train_bbox_loss":true}]}', 'records count'),
    ('{"0":[0]}', "a run's state"),
    ('{"0":', 'not JSON'),
    ('[]', 'not an object'),
])
def test_a_malformed_page_state_is_a_400_with_its_reason_in_one_line(served, since, reason):
    answer = raw(served.port, stream_request(served.port, since))
    head, _, body = answer.partition(b'\r\n\r\n')
    assert head.startswith(b'HTTP/1.1 400 '), answer[:300]
    assert body.count(b'\n') == 1 and reason.encode() in body, body


@pytest.mark.parametrize('request_text, status, reason', [
    (b'POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n', 405, b'only GET'),
    (b'GET /\r\n\r\n', 400, b'request line'),
    (b'GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: attacker.example\r\n\r\n', 400,
     b'host header given twice'),
    (b'GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n folded\r\n\r\n', 400, b'no name and value'),
    (b'GET /?since=' + b'x' * 300000 + b' HTTP/1.1\r\n\r\n', 431, b'too large'),
])
def test_a_malformed_request_is_refused_in_one_line(served, request_text, status, reason):
    answer = raw(served.port, request_text)
    head, _, body = answer.partition(b'\r\n\r\n')
    assert head.startswith(b'HTTP/1.1 %d ' % status), answer[:300]
    assert body.count(b'\n') == 1 and reason in body, body


def test_a_good_state_after_the_bad_ones_is_still_answered(served):
    stream = open_stream(served.port, since=json.dumps({0: [0, {}]}))
    assert data_records(events_of(stream, lambda e: data_records(e)))
    stream.close()


@pytest.mark.parametrize('headers, status', [
    ('Origin: http://attacker.example\r\n', 403),
    ('Origin: null\r\n', 403),
    ('Origin: http://127.0.0.1:{port}.attacker.example\r\n', 403),
    ('Origin: http://127.0.0.1:{port}\r\n', 200),
    ('', 200),
])
def test_the_stream_answers_only_its_own_page(served, headers, status):
    s = socket.create_connection(('127.0.0.1', served.port), timeout=10)
    s.sendall(stream_request(served.port, '', headers.format(port=served.port)))
    head = b''
    while b'\r\n' not in head:
        chunk = s.recv(4096)
        assert chunk, head
        head += chunk
    s.close()
    assert head.startswith(b'HTTP/1.1 %d ' % status), head


def test_no_other_site_may_frame_the_page(served):
    import http.client
    connection = http.client.HTTPConnection('127.0.0.1', served.port, timeout=10)
    connection.request('GET', '/')
    response = connection.getresponse()
    response.read()
    policy = response.getheader('Content-Security-Policy')
    assert "frame-ancestors 'none'" in policy and "default-src 'self'" in policy
    assert response.getheader('X-Frame-Options') == 'DENY'


def test_a_kept_alive_connection_answers_without_waiting_for_an_ack(served):
    # A response sent as a head and a body in two sends waits for the peer's delayed ack
    # (some 40 ms) on a kept-alive connection; one send, or no delay, does not.
    import http.client
    connection = http.client.HTTPConnection('127.0.0.1', served.port, timeout=10)
    took = []
    for _ in range(21):
        started = time.time()
        connection.request('GET', '/static/page.css')
        response = connection.getresponse()
        assert response.status == 200 and response.read()
        took.append(time.time() - started)
    connection.close()
    assert sorted(took[1:])[len(took) // 2] < 0.02, took


def test_rapid_connects_are_all_taken_at_once(served):
    # A backlog of 5 left every 7th of them to the kernel's retry a second later.
    started = time.time()
    sockets = [socket.create_connection(('127.0.0.1', served.port), timeout=20)
               for _ in range(100)]
    took = time.time() - started
    for s in sockets:
        s.close()
    assert took < 5, took


def test_a_request_that_never_ends_its_head_is_closed(served):
    from log.web import server
    s = socket.create_connection(('127.0.0.1', served.port), timeout=server.HEAD_TIMEOUT + 20)
    s.sendall(b'GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n')  # and no blank line, ever
    started = time.time()
    assert s.recv(4096) == b''
    assert time.time() - started < server.HEAD_TIMEOUT + 15
    s.close()


def test_one_address_has_a_bounded_share_of_the_connections(served):
    from log.web import server
    held = []
    try:
        for _ in range(server.PER_ADDRESS):
            s = socket.socket()
            s.bind(('127.0.4.1', 0))
            s.connect(('127.0.0.1', served.port))
            held.append(s)
        started = time.time()
        answer = raw(served.port, b'GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n', '127.0.4.1',
                     timeout=8)
        # Refused at once: a 503, or a reset when the refusal closed it before the request came.
        assert answer == b'' or answer.startswith(b'HTTP/1.1 503 '), answer[:200]
        assert time.time() - started < 5
        assert get(served.local())[0] == 200  # from another address
    finally:
        for s in held:
            s.close()


def test_clients_that_leave_mid_answer_leave_no_trace_and_others_are_served(tmpdir):
    log, writer, served = serve_records(tmpdir, 3000)
    try:
        for path in ('/static/uPlot.iife.js', '/events'):
            for _ in range(20):
                s = socket.socket()
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1024)
                s.connect(('127.0.0.1', served.port))
                s.sendall(('GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n' % path).encode())
                time.sleep(0.01)
                s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b'\x01\0\0\0\0\0\0\0')
                s.close()  # a reset, its answer unread
        assert get(served.local())[0] == 200
    finally:
        status, _, err = served.stop()
    assert status == 0
    assert err == ''


def resident_kib(pid):
    with open('/proc/%d/status' % pid) as status:
        for line in status:
            if line.startswith('VmRSS:'):
                return int(line.split()[1])


def test_pages_that_connect_to_a_long_run_and_never_read_hold_no_history(tmpdir):
    log = str(tmpdir.join('train.csv'))
    with open(log, 'w') as f:
        f.write('NumIters,Seconds,LearningRate,bbox_loss,cls_loss,rpn_cls_loss,rpn_loss_bbox\n')
        f.write(''.join('%d,%d.5,0.01,0.%d,1.%d,2.%d,3.%d\n' % (i * 20, i, i, i, i, i)
                        for i in range(100000)))
    served = Served(tmpdir, [log])
    stalled = []
    try:
        first = open_stream(served.port)  # the whole run read and announced
        events_of(first, lambda e: sum(n for _, n in data_records(e)) == 100000, timeout=60)
        first.close()
        before = resident_kib(served.process.pid)
        for i in range(20):
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.connect(('127.0.0.1', served.port))
            s.sendall(stream_request(served.port, ''))
            stalled.append(s)
        time.sleep(3)
        grown = resident_kib(served.process.pid) - before
        # Each such page held a copy of the run's history: some 35 MB of it here.
        assert grown < 60 * 1024, grown
        assert get(served.local(), timeout=10)[0] == 200
    finally:
        for s in stalled:
            s.close()
        status, _, err = served.stop()
    assert status == 0 and err == '', err


SIGNAL_AT_EACH_LINE = textwrap.dedent('''
    import io, os, signal, sys
    from log.web import serve, server

    class Still(object):
        """A server that serves nothing; it starts a signal at the k-th line the main
        thread runs after it."""
        server_address = ('127.0.0.1', 1)

        def __init__(self, *args, **kwargs):
            pass

        def start(self):
            seen = [0]

            def trace(frame, event, arg):
                if event == 'line':
                    seen[0] += 1
                    if seen[0] == K:
                        os.kill(os.getpid(), signal.SIGINT)
                return trace
            sys._getframe(1).f_trace = trace
            sys.settrace(trace)

        def stop(self):
            sys.settrace(None)

    server.Server = Still
    serve.STOP_CHECK = 0.001  # the lines of many waits, quickly
    for K in range(1, int(sys.argv[1])):
        assert serve.serve([], ('127.0.0.1', 0), out=io.StringIO()) == 0
    print('stopped each time')
''')


def test_a_signal_at_any_line_of_the_server_s_wait_stops_it(tmpdir):
    # A handler that takes a lock (an Event's) waits for ever when the signal comes while
    # the main thread holds that lock, waiting.
    done = subprocess.run([sys.executable, '-c', SIGNAL_AT_EACH_LINE, '60'], cwd=str(tmpdir),
                          env=python_m_log_env(), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=60)
    assert done.returncode == 0, done.stderr.decode()
    assert done.stdout == b'stopped each time\n'


def test_idle_sockets_past_the_descriptor_limit_leave_room_for_a_page(tmpdir):
    import resource
    from served import ADDRESS, read_line
    descriptors = 256

    def limited():
        resource.setrlimit(resource.RLIMIT_NOFILE, (descriptors, descriptors))

    process = subprocess.Popen([sys.executable, '-m', 'log', DETECTOR_B, '--serve', '0'],
                               cwd=str(tmpdir), env=python_m_log_env(), preexec_fn=limited,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    idle = []
    try:
        port = int(ADDRESS.match(read_line(process.stdout, 60).strip()).group(1)
                   .rsplit(':', 1)[1].strip('/'))
        for i in range(descriptors + 50):  # from 10 addresses, as from 10 machines
            s = socket.socket()
            s.bind(('127.0.3.%d' % (1 + i % 10), 0))
            s.connect(('127.0.0.1', port))
            idle.append(s)
        started = time.time()
        assert get('http://127.0.0.1:%d/' % port, timeout=10)[0] == 200
        assert time.time() - started < 5
    finally:
        for s in idle:
            s.close()
        process.send_signal(2)
        _, err = process.communicate(timeout=20)
    assert process.returncode == 0
    assert err == b''


def caught_up(feed, since):
    """The events of a page's catch-up, decoded, and the poll it covers."""
    sequence, encoded = feed.connect(since)
    events = []
    for data in encoded:
        for block in data.decode('utf-8').split('\n\n'):
            if block:
                lines = dict(line.split(': ', 1) for line in block.split('\n'))
                events.append((lines['event'], json.loads(lines['data'])))
    return sequence, events


def test_a_catch_up_comes_in_shared_pieces_read_from_the_model(tmpdir):
    from log.cli.model.run import Run
    from log.cli.sources import opening as sources
    from log.web import feed
    from served import Writer
    log = str(tmpdir.join('train.csv'))
    Writer(log, DETECTOR_B).write(feed.PIECE * 2 + 100)
    view = Run('train', sources.open_run(log, ''), {})
    fed = feed.Feed([view])
    fed.poll()
    held = dict((s.label, s) for s in view.series)
    for have in (0, 1000, feed.PIECE):
        sequence, events = caught_up(fed, {0: (0, dict((label, have) for label in held))})
        assert sequence == 1 and [name for name, _ in events][:2] == ['settings', 'runs']
        assert events[-1][0] == 'status'
        for label, s in held.items():
            data = [p for name, p in events if name == 'data' and p['series'] == label]
            # From what the page holds to the next multiple of PIECE, then whole pieces.
            starts = [p['start'] for p in data]
            assert starts == [have] + [at for at in range(feed.PIECE, len(s.iters), feed.PIECE)
                                       if at > have]
            assert sum((p['values'] for p in data), []) \
                == [None if v != v else v for v in s.values[have:].tolist()]
            assert all(len(p['values']) <= feed.PIECE for p in data)
    # Another page at the same place is sent the same bytes, encoded once.
    assert list(fed.connect({})[1]) == list(fed.connect({})[1])


def test_a_catch_up_never_sends_a_rewritten_run_s_old_records(tmpdir):
    from log.cli.model.run import Run
    from log.cli.sources import opening as sources
    from log.web import feed
    from served import Writer
    log = str(tmpdir.join('train.csv'))
    Writer(log, DETECTOR_B).write(feed.PIECE * 3)
    view = Run('train', sources.open_run(log, ''), {})
    fed = feed.Feed([view])
    fed.poll()
    slow = fed.connect({})[1]  # a page that has taken only its first pieces
    first = [next(slow) for _ in range(6)]  # settings, runs, colours, panels, reset, data
    assert b'"start":0,' in first[-1]
    Writer(log + '.new', DETECTOR_B).write(feed.PIECE + 10)
    os.rename(log + '.new', log)
    events = fed.poll()
    assert events[0] == ('reset', {'run': 0, 'epoch': 1})
    # The old epoch's catch-up stops; the reset it is then sent starts the run again.
    assert [data for data in slow if b'event: data' in data] == []
    _, events = caught_up(fed, {})
    data = [p for name, p in events if name == 'data' and p['series'] == 'train_bbox_loss']
    assert [p['epoch'] for p in data] == [1, 1]
    assert sum(len(p['values']) for p in data) == feed.PIECE + 10


STOP_AT_ONCE = textwrap.dedent('''
    import time
    from log.web import feed, server
    for _ in range(100):
        served = server.Server(('127.0.0.1', 0), feed.Feed([]))
        served.start()
        asked = time.time()
        served.stop()
        assert time.time() - asked < 4 and not served.serving.is_alive()
    print('stopped each time')
''')


def test_a_stop_at_once_after_the_start_ends_the_server(tmpdir):
    # A stop asked for before the event loop has run its first step still ends it.
    done = subprocess.run([sys.executable, '-c', STOP_AT_ONCE], cwd=str(tmpdir),
                          env=python_m_log_env(), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=120)
    assert (done.returncode, done.stderr) == (0, b'')
    assert done.stdout == b'stopped each time\n'
