"""The server's HTTP/1.1 on the wire: a request's head read into its parts, refused in one
line when it is malformed, and a response made whole (head and body in one buffer, so that
it goes out in one send), with the headers every response carries."""
from urllib.parse import parse_qs, urlsplit

from log.cli.errors import PROGRAM

HEAD_END = b'\r\n\r\n'
REASONS = {200: 'OK', 400: 'Bad Request', 403: 'Forbidden', 404: 'Not Found',
           405: 'Method Not Allowed', 431: 'Request Header Fields Too Large',
           503: 'Service Unavailable'}
# No other site may frame the page, run scripts in it or be reached from it.
SECURITY = (('X-Content-Type-Options', 'nosniff'),
            ('Content-Security-Policy', "default-src 'self'; frame-ancestors 'none'"),
            ('X-Frame-Options', 'DENY'))
SINGLE = ('host', 'origin')  # headers that a request may carry once only


class Refused(Exception):
    """A request answered with status and a one-line reason, and its connection closed."""

    def __init__(self, status, reason):
        Exception.__init__(self, reason)
        self.status, self.reason = status, reason


class Request(object):
    """A request's method, path, query (parse_qs) and headers (by lower-case name)."""

    def __init__(self, head):
        lines = head.decode('latin-1').split('\r\n')
        parts = lines[0].split(' ')
        if len(parts) != 3 or not parts[2].startswith('HTTP/1.'):
            raise Refused(400, 'not an HTTP/1 request line')
        self.method, target, self.version = parts
        self.headers = {}
        for line in lines[1:]:
            if not line:
                continue
            name, colon, value = line.partition(':')
            name = name.lower()
            if not colon or not name or name != name.strip():
                raise Refused(400, 'a header line is no name and value')
            if name in SINGLE and name in self.headers:
                raise Refused(400, 'the %s header given twice' % name)
            self.headers[name] = value.strip()
        url = urlsplit(target)
        self.path = url.path
        self.query = parse_qs(url.query)

    def keeps_alive(self):
        """May the connection take another request after this one? Not when the request
        carries a body, which the server never reads."""
        if self.headers.get('content-length', '0') != '0' or 'transfer-encoding' in self.headers:
            return False
        wanted = self.headers.get('connection', '').lower()
        return wanted != 'close' if self.version == 'HTTP/1.1' else wanted == 'keep-alive'


def response(status, kind, body, extra=(), close=False):
    """A whole response: its head and its body in one buffer."""
    headers = [('Server', PROGRAM), ('Content-Type', kind),
               ('Cache-Control', 'no-store')] + list(SECURITY) + list(extra)
    if body is not None:
        headers.append(('Content-Length', str(len(body))))
    if close:
        headers.append(('Connection', 'close'))
    head = 'HTTP/1.1 %d %s\r\n' % (status, REASONS[status])
    head += ''.join('%s: %s\r\n' % header for header in headers) + '\r\n'
    return head.encode('latin-1') + (body or b'')


def text_response(status, text, close=False):
    return response(status, 'text/plain; charset=utf-8', text.encode('utf-8'), close=close)
