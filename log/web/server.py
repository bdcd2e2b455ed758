"""The HTTP server of --serve: the page, its bundled assets (read into memory at start, from
a fixed list: no request path ever reaches the file system) and the event stream, one
thread per connection, and the poll that feeds every stream.

Off the loopback address every request must carry the token (?token=...), compared in
constant time; on loopback without a token, a request must name a loopback host, so that a
page of another site cannot reach the server through a name of its own.
"""
import hmac
import os
import socket
import threading
import time
import zlib

from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

from log.cli.errors import PROGRAM
from log.web.clients import Clients, event_bytes
from log.web.feed import parse_since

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
}
TOKEN_MARK = b'{{token}}'  # in index.html, where the token goes (on loopback: nothing)
KEEPALIVE = 15.0  # seconds between comments on an idle stream: a gone page is noticed
GZIP_LEVEL = 1  # the stream compressed for a browser that takes it: numbers shrink ~4x
POLL = 0.25  # seconds between two reads of the logs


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
    assets = {}
    for path, (name, kind) in ASSETS.items():
        with open(os.path.join(STATIC, name), 'rb') as f:
            body = f.read()
        if name == 'index.html':
            body = body.replace(TOKEN_MARK, (token or '').encode('ascii'))
        assets[path] = (body, kind)
    return assets


def request_host(header):
    """The host name of a Host header: 'name:port', '[v6]:port' or 'name'."""
    header = (header or '').strip().lower()
    if header.startswith('['):
        return header[1:].partition(']')[0]
    return header.rpartition(':')[0] if ':' in header else header


class Handler(BaseHTTPRequestHandler):
    server_version = PROGRAM
    protocol_version = 'HTTP/1.1'

    def log_message(self, format, *args):
        pass  # the terminal shows the address and the faults, not every request

    def do_GET(self):
        url = urlsplit(self.path)
        query = parse_qs(url.query)
        if not self.allowed(query):
            return self.send_text(403, 'a token is needed: open the address printed at start\n')
        if url.path == '/events':
            return self.stream(query)
        asset = self.server.assets.get(url.path)
        if asset is None:
            return self.send_text(404, 'not found\n')
        body, kind = asset
        self.send_response(200)
        self.send_header('Content-Type', kind)
        self.send_header('Content-Length', str(len(body)))
        self.send_header('Cache-Control', 'no-store')
        self.common_headers()
        self.end_headers()
        self.wfile.write(body)

    def allowed(self, query):
        token = self.server.token
        if token is None:
            return is_loopback(request_host(self.headers.get('Host')))
        given = (query.get('token') or [''])[0]
        return hmac.compare_digest(given.encode('utf-8'), token.encode('utf-8'))

    def common_headers(self):
        self.send_header('X-Content-Type-Options', 'nosniff')
        self.send_header('Content-Security-Policy', "default-src 'self'")

    def send_text(self, status, text):
        body = text.encode('utf-8')
        self.send_response(status)
        self.send_header('Content-Type', 'text/plain; charset=utf-8')
        self.send_header('Content-Length', str(len(body)))
        self.common_headers()
        self.end_headers()
        self.wfile.write(body)

    def stream(self, query):
        """The event stream: first what brings the page up to date, then every event
        as it comes, until the page goes, falls too far behind, or the server stops."""
        since = parse_since((query.get('since') or [''])[0])
        clients = self.server.clients
        added = []
        events = self.server.feed.connect(since, lambda: added.append(clients.add()))
        client = added[0]
        self.close_connection = True
        packed = 'gzip' in self.headers.get('Accept-Encoding', '')
        # Flushed whole after each write: the page sees every event as it is sent.
        pack = zlib.compressobj(GZIP_LEVEL, zlib.DEFLATED, 16 + zlib.MAX_WBITS) if packed else None

        def send(data):
            if pack is not None:
                data = pack.compress(data) + pack.flush(zlib.Z_SYNC_FLUSH)
            self.wfile.write(data)
            self.wfile.flush()

        try:
            self.send_response(200)
            self.send_header('Content-Type', 'text/event-stream')
            self.send_header('Cache-Control', 'no-store')
            if packed:
                self.send_header('Content-Encoding', 'gzip')
            self.common_headers()
            self.end_headers()
            send(b''.join(event_bytes(name, payload) for name, payload in events))
            while not self.server.stopping.is_set():
                data = client.take(KEEPALIVE)
                if data is None:
                    break
                send(data or b': idle\n\n')
        except (OSError, ValueError):
            pass  # the page went away: nothing else is concerned
        finally:
            clients.remove(client)


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, feed, token=None, poll=POLL):
        self.feed = feed
        self.token = token
        self.poll_interval = poll
        self.assets = load_assets(token)
        self.clients = Clients()
        self.stopping = threading.Event()
        self.poller = threading.Thread(target=self.follow, name='trendchart poll')
        self.poller.daemon = True
        if ':' in address[0]:
            self.address_family = socket.AF_INET6
        ThreadingHTTPServer.__init__(self, address, Handler)

    def follow(self):
        while not self.stopping.is_set():
            started = time.time()
            self.clients.broadcast(self.feed.poll())
            self.stopping.wait(max(0.0, self.poll_interval - (time.time() - started)))

    def start(self):
        self.feed.poll()
        self.poller.start()
        self.serving = threading.Thread(target=self.serve_forever, name='trendchart http')
        self.serving.daemon = True
        self.serving.start()

    def stop(self):
        self.stopping.set()
        self.clients.close_all()
        self.shutdown()
        self.server_close()
        self.poller.join(5)
