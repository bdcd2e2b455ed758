"""What the live page's benchmarks share (Python 3): a headless browser and a server of the
runs, each stopped however the run ends, and the bytes of a fresh page's first events."""
import contextlib
import os
import socket
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests'))

from served import Served, browser_or_skip  # noqa: E402


@contextlib.contextmanager
def browser():
    """The tests' headless Chromium, quit at the end."""
    driver = browser_or_skip()
    try:
        yield driver
    finally:
        driver.quit()


@contextlib.contextmanager
def serving(work, logs):
    """`python -m log LOGS --serve` run in work, stopped at the end."""
    served = Served(work, logs)
    try:
        yield served
    finally:
        served.stop()


def first_events(port, runs=1, timeout=120):
    """(bytes sent compressed, unpacked) of a fresh page's catch-up: the events up to the
    status of each of the runs, as a browser asks for them (gzip)."""
    connection = socket.create_connection(('127.0.0.1', port), timeout=timeout)
    connection.sendall(('GET /events HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n'
                        'Accept-Encoding: gzip\r\n\r\n' % port).encode())
    unpack = zlib.decompressobj(16 + zlib.MAX_WBITS)
    head, sent, data = b'', 0, b''
    while data.count(b'event: status') < runs:
        chunk = connection.recv(1 << 20)
        if not chunk:
            break
        if b'\r\n\r\n' not in head:
            head += chunk
            if b'\r\n\r\n' not in head:
                continue
            chunk = head.split(b'\r\n\r\n', 1)[1]
        sent += len(chunk)
        data += unpack.decompress(chunk)
    connection.close()
    return sent, len(data)
