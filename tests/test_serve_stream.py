# --serve's event stream over HTTP: only what is new, compressed for a page that takes it, a
# resumed stream, a rewritten log started again, a deleted log shown while the server keeps
# serving, and a page that disconnects mid-stream leaving the others receiving.
import json
import os
import socket

from event_stream import (
    DETECTOR_B, LOSS, SERIES, data_records, events_of, following, open_stream, received,
    serve_records)
from served import Writer, get, needs_python3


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
