# --serve without a browser: the address it is given, what the server answers and refuses
# (paths, hosts, the token), how it fails (Python 2, a port in use, a run that cannot be
# opened) and how it stops.
import socket

import pytest

from event_stream import DETECTOR_B, data_records, events_of, open_stream, serve_records
from isolated import python_m_log
from served import Served, get, needs_python3
from versions import PY2, py2_only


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
