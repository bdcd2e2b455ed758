# The live page's event stream read raw, without a browser: a connection to it (compressed
# or not), its events read until a batch ends with what a test waits for, the data records
# they bring, and a real log's records being written and served.
import json
import os
import socket
import time

from served import REAL, Served, Writer

DETECTOR_B = os.path.join(REAL, 'detector-b.train.csv')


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
