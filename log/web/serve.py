"""--serve [HOST:]PORT from the command line: the runs opened, the server started on the
address (127.0.0.1 unless a host is named; any other host needs the token, made here and
printed once), the address printed, and a clean stop on Ctrl-C or SIGTERM (exit 0)."""
import secrets
import signal
import sys
import time

from log.cli.errors import LogError
from log.web import feed, server

POLL = server.POLL
STOP_CHECK = 0.1  # seconds between two looks at whether a signal came


def url_of(host, port, token):
    shown = '[%s]' % host if ':' in host else host
    if host in ('0.0.0.0', '::'):
        shown = socket_name()
    return 'http://%s:%d/%s' % (shown, port, '?token=%s' % token if token else '')


def socket_name():
    import socket
    return socket.gethostname()


def serve(views, address, out=None, poll=POLL, found=None):
    """Serves the runs (log/cli/model/run.py's Run) until Ctrl-C or SIGTERM: 0; found(),
    when given, the runs that have appeared since it was last asked (in a folder). LogError
    when the address cannot be had."""
    out = out or sys.stdout
    host, port = address
    token = None if server.is_loopback(host) else secrets.token_urlsafe(24)
    try:
        httpd = server.Server((host, port), feed.Feed(views, found=found), token=token, poll=poll)
    except OSError as error:
        raise LogError('%s:%d' % (host, port), 'cannot serve there: %s'
                       % (error.strerror or error))
    # The handler takes no lock: one that did (an Event's) could wait for ever on the lock
    # that the waiting main thread holds at the moment the signal comes.
    stopped = []
    for name in ('SIGINT', 'SIGTERM'):
        signal.signal(getattr(signal, name), lambda signum, frame: stopped.append(signum))
    httpd.start()
    out.write('serving %s at %s\n' % (', '.join(view.label for view in views) or 'no run yet',
                                      url_of(host, httpd.server_address[1], token)))
    out.flush()
    while not stopped:
        time.sleep(STOP_CHECK)
    httpd.stop()
    out.write('stopped\n')
    out.flush()
    return 0
