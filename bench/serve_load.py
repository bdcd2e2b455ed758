#!/usr/bin/env python3
"""The live page's server under a hostile load, on loopback (Python 3), on a run of N
training records (200,000 by default), the server held to 1024 descriptors:

  readers      20 pages that read their stream (from 127.0.0.1, as one browser's tabs)
  stalled      200 clients that ask for the stream and never read it
  idle         500 sockets that never send a request (opened again when the server closes
               one)

Every second: the server's resident memory; every few seconds a new page is loaded (the page,
its 8 assets on one kept-alive connection) and its stream read to the end of its catch-up.
Then every client leaves and the memory is read again. The stalled and idle clients come
from other loopback addresses (127.0.1.x, 127.0.2.x), as many machines would.

    serve_load.py [--records N] [--seconds S] [--settle S]

Run from the tree's root against a build (PYTHONPATH=build/X.Y). A server past 3 GB is
killed, and so reported.
"""
import argparse
import os
import random
import re
import resource
import selectors
import socket
import subprocess
import sys
import tempfile
import threading
import time

CAPTION = 'NumIters,Seconds,LearningRate,bbox_loss,cls_loss,rpn_cls_loss,rpn_loss_bbox\n'
ASSETS = ['/', '/static/rules.js', '/static/stream.js', '/static/controls.js',
          '/static/panels.js', '/static/page.js', '/static/page.css', '/static/uPlot.iife.js',
          '/static/uPlot.min.css']
READERS, STALLED, IDLE = 20, 200, 500
CAP_KIB = 3 * 1024 * 1024  # the server is killed past this
DESCRIPTORS = 1024


def write_run(path, records):
    rnd = random.Random(1)
    with open(path, 'w') as f:
        f.write(CAPTION)
        for i in range(records):
            scale = 1.0 / (1 + i / 20000.0)
            f.write('%d,%.6f,%g,%.6g,%.6g,%.6g,%.6g\n' % (
                i * 20, i * 6.1, 0.005 if i < records // 2 else 0.0005,
                scale * (0.2 + rnd.random()), 2 * scale * (0.2 + rnd.random()),
                0.5 * scale * (0.2 + rnd.random()), 0.1 * scale * (0.2 + rnd.random())))


def resident_kib(pid):
    try:
        with open('/proc/%d/status' % pid) as status:
            for line in status:
                if line.startswith('VmRSS:'):
                    return int(line.split()[1])
    except EnvironmentError:
        pass
    return 0


def limited():
    resource.setrlimit(resource.RLIMIT_NOFILE, (DESCRIPTORS, DESCRIPTORS))


def start_server(log):
    env = dict(os.environ, MPLBACKEND='Agg')
    process = subprocess.Popen([sys.executable, '-m', 'log', log, '--serve', '127.0.0.1:0'],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                               preexec_fn=limited)
    line = process.stdout.readline().decode()
    found = re.search(r':(\d+)/', line)
    if not found:
        raise SystemExit('no address printed: %r %r' % (line, process.stderr.read()))
    return process, int(found.group(1))


def request(port, path):
    return ('GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n' % (path, port)).encode()


def connected(port, source, timeout=10):
    s = socket.socket()
    s.settimeout(timeout)
    s.bind((source, 0))
    s.connect(('127.0.0.1', port))
    return s


def read_response(s, buffer=b''):
    """(status, body, what is left) of one response with a Content-Length."""
    while b'\r\n\r\n' not in buffer:
        chunk = s.recv(65536)
        if not chunk:
            raise EnvironmentError('closed before the head')
        buffer += chunk
    head, buffer = buffer.split(b'\r\n\r\n', 1)
    status = int(head.split(b' ', 2)[1])
    length = int(re.search(br'(?i)content-length: *(\d+)', head).group(1))
    while len(buffer) < length:
        chunk = s.recv(65536)
        if not chunk:
            raise EnvironmentError('closed mid-body')
        buffer += chunk
    return status, buffer[:length], buffer[length:]


def page_load(port):
    """Seconds to load the page and its assets on one kept-alive connection, then seconds
    to the end of a fresh stream's catch-up (its first status event)."""
    started = time.time()
    s = connected(port, '127.0.0.1', timeout=30)
    try:
        left = b''
        for path in ASSETS:
            s.sendall(request(port, path))
            status, _, left = read_response(s, left)
            if status != 200:
                raise EnvironmentError('%s: %d' % (path, status))
    finally:
        s.close()
    loaded = time.time()
    s = connected(port, '127.0.0.1', timeout=60)
    try:
        s.sendall(request(port, '/events'))
        data = b''
        while b'event: status' not in data:
            chunk = s.recv(1 << 20)
            if not chunk:
                raise EnvironmentError('stream closed in the catch-up')
            data = data[-64:] + chunk
    finally:
        s.close()
    return loaded - started, time.time() - loaded


class Load(object):
    """The readers, the stalled and the idle clients, in one selector loop of their own."""

    def __init__(self, port, counts):
        self.port = port
        self.counts = counts
        self.selector = selectors.DefaultSelector()
        self.stopping = threading.Event()
        self.read_bytes = 0
        self.reopened = 0
        self.refused = 0
        self.thread = threading.Thread(target=self.run)

    def open(self, role, index):
        if role == 'reader':
            source = '127.0.0.1'
        elif role == 'stalled':
            source = '127.0.1.%d' % (1 + index // 10)
        else:
            source = '127.0.2.%d' % (1 + index // 20)
        try:
            s = connected(self.port, source)
        except EnvironmentError:
            self.refused += 1
            return
        if role == 'stalled':
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        if role != 'idle':
            s.sendall(request(self.port, '/events'))
        s.setblocking(False)
        # A stalled client is watched only to see it closed: it never reads its data.
        self.selector.register(s, selectors.EVENT_READ, (role, index))

    def run(self):
        for role, count in zip(('reader', 'stalled', 'idle'), self.counts):
            for index in range(count):
                self.open(role, index)
        while not self.stopping.is_set():
            for key, _ in self.selector.select(0.2):
                role, index = key.data
                if role == 'stalled':
                    # Closed by the server? Only a peek: its data stays unread.
                    try:
                        if key.fileobj.recv(1, socket.MSG_PEEK):
                            continue
                    except BlockingIOError:
                        continue
                    except EnvironmentError:
                        pass
                    self.drop(key.fileobj)
                    self.reopened += 1
                    self.open(role, index)
                    continue
                try:
                    chunk = key.fileobj.recv(1 << 20)
                except BlockingIOError:
                    continue
                except EnvironmentError:
                    chunk = b''
                if chunk:
                    self.read_bytes += len(chunk)
                    continue
                self.drop(key.fileobj)
                self.reopened += 1
                self.open(role, index)
            if self.reopened and self.stopping.is_set():
                break
        for key in list(self.selector.get_map().values()):
            self.drop(key.fileobj)

    def drop(self, s):
        self.selector.unregister(s)
        s.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--records', type=int, default=200000)
    parser.add_argument('--seconds', type=float, default=40.0, help='under load')
    parser.add_argument('--clients', default='%d,%d,%d' % (READERS, STALLED, IDLE),
                        help='readers,stalled,idle (default %(default)s)')
    parser.add_argument('--settle', type=float, default=10.0,
                        help='after the clients left, before the memory is read again')
    args = parser.parse_args()
    counts = [int(n) for n in args.clients.split(',')]
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 8192)), hard))
    work = tempfile.mkdtemp(prefix='serve-load-')
    log = os.path.join(work, 'train.csv')
    write_run(log, args.records)
    process, port = start_server(log)
    samples, loads, failures = [], [], []
    killed = False
    began = time.time()
    try:
        time.sleep(1.0)
        start = resident_kib(process.pid)
        print('server at start: %.0f MB (%d records)' % (start / 1024.0, args.records))
        load = Load(port, counts)
        load.thread.start()
        end = time.time() + args.seconds
        next_page = time.time() + 3
        while time.time() < end and process.poll() is None:
            samples.append(resident_kib(process.pid))
            if samples[-1] > CAP_KIB:
                killed = time.time() - began
                process.kill()
                break
            if time.time() >= next_page:
                result = []
                probe = threading.Thread(target=lambda: result.append(probe_page(port)))
                probe.start()
                while probe.is_alive() and resident_kib(process.pid) < CAP_KIB:
                    probe.join(1.0)
                    samples.append(resident_kib(process.pid))
                if probe.is_alive():
                    killed = time.time() - began
                    process.kill()
                    probe.join()
                    break
                (loads if isinstance(result[0], tuple) else failures).append(result[0])
                next_page = time.time() + 3
            time.sleep(1.0)
        load.stopping.set()
        load.thread.join(60)
        time.sleep(args.settle)
        after = resident_kib(process.pid)
    finally:
        if process.poll() is None:
            process.send_signal(2)
        try:
            _, err = process.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            process.kill()
            _, err = process.communicate()
    peak = max(samples) if samples else 0
    print('server peak under load: %.0f MB%s' % (
        peak / 1024.0, ' (killed past 3 GB, %.0f s into the load)' % killed if killed else ''))
    if not killed:
        print('server after the clients left (%gs): %.0f MB (%+.0f MB from start)'
              % (args.settle, after / 1024.0, (after - start) / 1024.0))
    if loads:
        print('new page, page and assets: %d loads, worst %.3f s, median %.3f s'
              % (len(loads), max(a for a, _ in loads),
                 sorted(a for a, _ in loads)[len(loads) // 2]))
        print('new page, stream caught up: worst %.3f s, median %.3f s'
              % (max(b for _, b in loads), sorted(b for _, b in loads)[len(loads) // 2]))
    for failure in failures:
        print('new page failed: %s' % failure)
    print('readers read %.0f MB; clients the server closed or refused, opened again: %d; '
          'connects refused: %d' % (load.read_bytes / 1e6, load.reopened, load.refused))
    lines = err.decode('utf-8', 'replace').splitlines()
    print('server stderr: %d lines, %d of them tracebacks' % (
        len(lines), sum(1 for line in lines if line.startswith('Traceback'))))
    for line in lines[:5]:
        print('  ' + line)
    os.remove(log)
    os.rmdir(work)


def probe_page(port):
    try:
        return page_load(port)
    except EnvironmentError as error:
        return 'new page failed: %s' % error


if __name__ == '__main__':
    main()
