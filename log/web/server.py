"""The HTTP server of --serve: the page, its bundled assets (read into memory at start, from
a fixed list: no request path ever reaches the file system) and the event stream, every
connection a task of one event loop (asyncio, in a thread of its own), and the poll that
feeds every stream.

Off the loopback address every request must carry the token (?token=...), compared in
constant time; on loopback without a token, a request must name a loopback host, so that a
page of another site cannot reach the server through a name of its own; a stream asked for
from another site's page (its Origin) is refused.

Held against clients that never finish or never read: a connection costs a descriptor and
a task, never a thread; a request's head must come whole within HEAD_TIMEOUT and HEAD_BYTES;
connections are limited per address and in all (below the descriptor limit), and when all
are taken the one that has waited longest for its request's head makes room; a stream that
takes no byte for SEND_TIMEOUT is closed; a page's catch-up is read from the model piece by
piece as its socket takes it, and the events after it from the one backlog of all pages.
"""
import asyncio
import collections
import hmac
import os
import socket
import sys
import threading
import time
import zlib

from log.cli.errors import PROGRAM
from log.web import POLL
from log.web.clients import Backlog
from log.web.feed import BadQuery, parse_since
from log.web.wire import HEAD_END, Refused, Request, response, text_response

STATIC = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'static')
# What the server sends, by request path: (file in static/, content type).
ASSETS = {
    '/': ('index.html', 'text/html; charset=utf-8'),
    '/static/rules.js': ('rules.js', 'text/javascript; charset=utf-8'),
    '/static/stream.js': ('stream.js', 'text/javascript; charset=utf-8'),
    '/static/controls.js': ('controls.js', 'text/javascript; charset=utf-8'),
    '/static/panels.js': ('panels.js', 'text/javascript; charset=utf-8'),
    '/static/page.js': ('page.js', 'text/javascript; charset=utf-8'),
    '/static/page.css': ('page.css', 'text/css; charset=utf-8'),
    '/static/uPlot.iife.js': ('vendor/uPlot.iife.js', 'text/javascript; charset=utf-8'),
    '/static/uPlot.min.css': ('vendor/uPlot.min.css', 'text/css; charset=utf-8'),
    '/static/url.js': ('url.js', 'text/javascript; charset=utf-8'),
    '/static/runs.js': ('runs.js', 'text/javascript; charset=utf-8'),
    '/static/marks.js': ('marks.js', 'text/javascript; charset=utf-8'),
    '/static/favicon.svg': ('favicon.svg', 'image/svg+xml'),
    '/favicon.ico': ('favicon.svg', 'image/svg+xml'),  # asked for by browsers unprompted
}
TOKEN_MARK = b'{{token}}'  # in index.html, where the token goes (on loopback: nothing)
KEEPALIVE = 15.0  # seconds between comments on an idle stream: a gone page is noticed
GZIP_LEVEL = 1  # the stream compressed for a browser that takes it: numbers shrink ~4x
HEAD_TIMEOUT = 10.0  # seconds a request's head may take, from the connect or the last answer
HEAD_BYTES = 256 * 1024  # a request's head at most (a page's state rides in its query)
SEND_TIMEOUT = 30.0  # seconds a stream may take no byte before it is closed
# Connections from one address at once: a browser keeps up to 6 a page and its stream, and
# on loopback all its pages come from one address (20 pages take some 140).
PER_ADDRESS = 256
SPARE_DESCRIPTORS = 64  # kept free of connections for the logs, the loop, the imports
BACKLOG = 1024  # connections waiting to be accepted (the kernel may hold fewer)
SEND_PIECE = 64 * 1024  # bytes handed to a socket at once, and so held for it at most
FAULTS_APART = 60.0  # seconds: the same fault of the server is told once in this time
TRIM_AFTER = 2.0  # seconds after a connection closed, the allocator's free memory given back


def is_loopback(host):
    """Is host a loopback address (127.0.0.0/8, ::1) or the name localhost?"""
    import ipaddress
    if host == 'localhost':
        return True
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        return False


def load_assets(token):
    """By request path: (its whole response, and the same gzipped for a client that
    takes it)."""
    assets = {}
    for path, (name, kind) in ASSETS.items():
        with open(os.path.join(STATIC, name), 'rb') as f:
            body = f.read()
        if name == 'index.html':
            body = body.replace(TOKEN_MARK, (token or '').encode('ascii'))
        vary = [('Vary', 'Accept-Encoding')]
        assets[path] = (response(200, kind, body, extra=vary),
                        response(200, kind, gzipped(body),
                                 extra=vary + [('Content-Encoding', 'gzip')]))
    return assets


def gzipped(body):
    pack = zlib.compressobj(9, zlib.DEFLATED, 16 + zlib.MAX_WBITS)
    return pack.compress(body) + pack.flush()


def takes_gzip(header):
    """Does an Accept-Encoding header take gzip (and not refuse it with q=0)?"""
    for item in (header or '').split(','):
        name, _, params = item.strip().partition(';')
        if name.strip().lower() in ('gzip', '*'):
            q = params.strip().lower()
            return not (q.startswith('q=') and q[2:].strip('0. ') == '')
    return False


def request_host(header):
    """The host name of a Host header: 'name:port', '[v6]:port' or 'name'."""
    header = (header or '').strip().lower()
    if header.startswith('['):
        return header[1:].partition(']')[0]
    return header.rpartition(':')[0] if ':' in header else header


def same_origin(request):
    """Does the request come from the server's own page? A browser names the page that
    asks in Origin whenever another site's page asks; none is the page itself or no page."""
    origin = request.headers.get('origin')
    return origin is None or origin.lower() == 'http://' + request.headers.get('host', '').lower()


def connection_limit():
    """Connections at once, in all: what the descriptor limit leaves."""
    import resource
    soft = resource.getrlimit(resource.RLIMIT_NOFILE)[0]
    return max(16, min(4096, soft - SPARE_DESCRIPTORS)) if soft != resource.RLIM_INFINITY \
        else 4096


def allocator_trim():
    """glibc's malloc_trim, or None: the buffers of many clients, once freed, would stay
    resident in the allocator's heap; elsewhere they are left to the allocator."""
    import ctypes
    try:
        trim = ctypes.CDLL(None).malloc_trim
    except (AttributeError, OSError):
        return None
    trim.argtypes = [ctypes.c_size_t]
    return trim


def listening(address):
    family = socket.AF_INET6 if ':' in address[0] else socket.AF_INET
    sock = socket.socket(family, socket.SOCK_STREAM)
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind(address)
        sock.listen(BACKLOG)
    except OSError:
        sock.close()
        raise
    return sock


class Server(object):
    """The server on address (OSError when it cannot be had), serving from start() until
    stop()."""

    def __init__(self, address, feed, token=None, poll=POLL):
        self.feed = feed
        self.token = token
        self.poll_interval = poll
        self.assets = load_assets(token)
        self.backlog = Backlog()
        self.limit = connection_limit()
        self.connections = {}  # by address: how many are open
        self.open = {}  # the address of each open connection, by its transport
        self.asking = collections.OrderedDict()  # transports awaiting a head, oldest first
        self.faults = {}  # by text: when it was last told
        self.stopping = threading.Event()
        self.socket = listening(address)
        self.server_address = self.socket.getsockname()
        self.loop = asyncio.new_event_loop()
        self.woken = None  # the loop's event, set when a poll brought events
        self.stopped = None  # the loop's event, set by stop()
        self.trim = allocator_trim()
        self.trimming = None  # the trim to come, once one is asked for
        self.poller = threading.Thread(target=self.follow, name='trendchart poll')
        self.serving = threading.Thread(target=self.run, name='trendchart http')
        self.poller.daemon = self.serving.daemon = True
        self.backlog.listeners.append(self.wake_from_poll)

    def follow(self):
        while not self.stopping.is_set():
            started = time.time()
            events = self.feed.poll()
            if events:
                self.backlog.publish(self.feed.sequence, events)
            self.stopping.wait(max(0.0, self.poll_interval - (time.time() - started)))

    def start(self):
        self.feed.poll()
        self.poller.start()
        self.serving.start()

    def stop(self):
        self.stopping.set()
        try:
            self.loop.call_soon_threadsafe(self.wake_stop)
        except RuntimeError:
            pass  # the loop has ended already
        self.serving.join(5)
        self.poller.join(5)

    def run(self):
        loop = self.loop
        asyncio.set_event_loop(loop)
        loop.set_exception_handler(lambda loop, context: self.fault(
            context.get('message', 'fault'), context.get('exception')))
        try:
            loop.run_until_complete(self.serve())
        finally:
            tasks = asyncio.all_tasks(loop)
            for task in tasks:
                task.cancel()
            loop.run_until_complete(asyncio.gather(*tasks, return_exceptions=True))
            loop.close()
            self.socket.close()

    async def serve(self):
        """Accepts connections until stop()."""
        self.woken = asyncio.Event()
        self.room = asyncio.Event()  # set when a connection has closed
        self.stopped = asyncio.Event()
        if self.stopping.is_set():
            return  # a stop that came before the loop ran
        self.socket.setblocking(False)
        self.loop.create_task(self.accepting())
        await self.stopped.wait()

    def wake_stop(self):
        if self.stopped is not None:
            self.stopped.set()

    async def accepting(self):
        """Connections taken one at a time, only while there is room for them (the rest wait
        in the kernel's queue): when all are taken, the one that has waited longest for its
        request's head makes room; from an address that has PER_ADDRESS, a 503."""
        while True:
            if len(self.open) >= self.limit:
                if not self.asking:
                    self.room.clear()
                    await self.room.wait()
                    continue
                oldest = self.asking.popitem(last=False)[0]
                self.release(oldest)
                oldest.abort()
            try:
                sock, address = await self.loop.sock_accept(self.socket)
            except OSError as error:  # out of descriptors, say: one line, and a pause
                self.fault('cannot take a connection', error)
                await asyncio.sleep(0.5)
                continue
            peer = address[0]
            if self.connections.get(peer, 0) >= PER_ADDRESS:
                try:
                    sock.send(text_response(503, 'too many connections\n', close=True))
                except OSError:
                    pass
                sock.close()
                continue
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            try:
                reader, writer = await asyncio.open_connection(sock=sock, limit=HEAD_BYTES)
            except OSError:
                sock.close()
                continue
            self.open[writer.transport] = peer
            self.connections[peer] = self.connections.get(peer, 0) + 1
            self.loop.create_task(self.connection(reader, writer))

    def wake_from_poll(self):
        try:
            self.loop.call_soon_threadsafe(self.wake)
        except RuntimeError:
            pass  # stopped

    def wake(self):
        woken, self.woken = self.woken, asyncio.Event()
        if woken is not None:
            woken.set()

    def fault(self, what, error=None):
        """One line on stderr for a fault of the server itself, once in FAULTS_APART."""
        text = '%s: %s' % (what, error) if error is not None else what
        now = time.time()
        if now - self.faults.get(text, -FAULTS_APART) >= FAULTS_APART:
            self.faults[text] = now
            try:
                sys.stderr.write('%s: the server: %s\n' % (PROGRAM, text))
                sys.stderr.flush()
            except (OSError, ValueError):
                pass

    async def connection(self, reader, writer):
        try:
            writer.transport.set_write_buffer_limits(high=SEND_PIECE)
            while not self.stopping.is_set():
                self.asking[writer.transport] = None
                try:
                    head = await asyncio.wait_for(reader.readuntil(HEAD_END), HEAD_TIMEOUT)
                except asyncio.LimitOverrunError:
                    writer.write(text_response(431, 'the request head is too large\n', True))
                    break
                except (asyncio.IncompleteReadError, asyncio.TimeoutError):
                    break  # closed, or too slow to ask
                finally:
                    self.asking.pop(writer.transport, None)
                if not await self.answer(head, writer):
                    break
            await asyncio.wait_for(writer.drain(), SEND_TIMEOUT)
        except (ConnectionError, OSError, asyncio.TimeoutError):
            pass  # the page went away, or takes nothing: nothing else is concerned
        except asyncio.CancelledError:
            pass  # the server stops: the task ends as any other
        except Exception as error:
            self.fault('a request failed', repr(error))
        finally:
            self.release(writer.transport)
            if writer.transport.get_write_buffer_size():
                writer.transport.abort()  # what it would not take is not kept for it
            else:
                writer.close()
            if self.trim is not None and self.trimming is None:
                self.trimming = self.loop.call_later(TRIM_AFTER, self.trimmed)

    def release(self, transport):
        peer = self.open.pop(transport, None)
        if peer is not None:
            self.connections[peer] -= 1
            if not self.connections[peer]:
                del self.connections[peer]
            self.room.set()

    def trimmed(self):
        self.trimming = None
        self.trim(0)

    async def answer(self, head, writer):
        """Answers one request; whether the connection may take another."""
        try:
            request = Request(head)
            if request.method != 'GET':
                raise Refused(405, 'only GET is served')
            if not self.allowed(request):
                answer = text_response(403, 'a token is needed: open the address printed at '
                                            'start\n')
            elif request.path == '/events':
                if not same_origin(request):
                    raise Refused(403, 'the stream is for the page of this server only')
                try:
                    since = parse_since((request.query.get('since') or [''])[0])
                except BadQuery as error:
                    raise Refused(400, str(error))
                await self.stream(request, since, writer)
                return False
            elif request.path in self.assets:
                plain, packed = self.assets[request.path]
                answer = packed if takes_gzip(request.headers.get('accept-encoding')) else plain
            else:
                answer = text_response(404, 'not found\n')
            writer.write(answer)
            await asyncio.wait_for(writer.drain(), SEND_TIMEOUT)
            return request.keeps_alive()
        except Refused as refused:
            writer.write(text_response(refused.status, refused.reason + '\n', close=True))
            return False

    def allowed(self, request):
        token = self.token
        if token is None:
            return is_loopback(request_host(request.headers.get('host')))
        given = (request.query.get('token') or [''])[0]
        return hmac.compare_digest(given.encode('utf-8'), token.encode('utf-8'))

    async def stream(self, request, since, writer):
        """The event stream: first what brings the page up to date, then every event
        as it comes, until the page goes, falls too far behind, or the server stops."""
        sequence, events = await self.loop.run_in_executor(
            None, self.feed.connect, since)
        packed = takes_gzip(request.headers.get('accept-encoding'))
        # Flushed whole after each write: the page sees every event as it is sent.
        pack = zlib.compressobj(GZIP_LEVEL, zlib.DEFLATED, 16 + zlib.MAX_WBITS) if packed else None

        async def send(data):
            if pack is not None:
                data = pack.compress(data) + pack.flush(zlib.Z_SYNC_FLUSH)
            for at in range(0, len(data), SEND_PIECE):
                writer.write(data[at:at + SEND_PIECE])
                await asyncio.wait_for(writer.drain(), SEND_TIMEOUT)

        writer.write(response(200, 'text/event-stream', None, close=True, extra=(
            [('Content-Encoding', 'gzip')] if packed else [])))
        pending, size = [], 0
        for data in events:
            pending.append(data)
            size += len(data)
            if size >= SEND_PIECE:
                await send(b''.join(pending))
                pending, size = [], 0
                await asyncio.sleep(0)  # the other connections' turn
        await send(b''.join(pending))
        while not self.stopping.is_set():
            after = self.backlog.after(sequence)
            if after is None:
                return  # fallen too far behind: the page reconnects from what it holds
            batches, sequence = after
            for data in batches:
                await send(data)
            if batches:
                continue
            try:
                await asyncio.wait_for(self.woken.wait(), KEEPALIVE)
            except asyncio.TimeoutError:
                await send(b': idle\n\n')
