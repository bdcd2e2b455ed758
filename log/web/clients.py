"""The pages connected to the event stream: each with a queue bounded in bytes, filled by the
poll and emptied by the page's own connection thread. A page that falls that far behind is
dropped (its stream ends; the page reconnects from what it holds) rather than slowing the
poll or holding memory for it."""
import collections
import json
import threading

QUEUE_BYTES = 8 * 1024 * 1024  # a page's events waiting to be sent, at most


class Numbers(list):
    """A column of numbers in an event's payload, encoded apart from its strings: NaN as
    null (a gap), the infinities as numbers out of range, which JSON.parse reads as
    Infinity."""


def numbers_text(values):
    text = json.dumps(values, separators=(',', ':'))
    return text.replace('NaN', 'null').replace('-Infinity', '-1e999').replace('Infinity', '1e999')


def event_bytes(name, payload):
    """One server-sent event."""
    columns = []

    def hold(value):
        if isinstance(value, Numbers):
            columns.append(numbers_text(value))
            return PLACE % (len(columns) - 1)
        if isinstance(value, dict):
            return dict((key, hold(item)) for key, item in value.items())
        if isinstance(value, list):
            return [hold(item) for item in value]
        return value

    text = json.dumps(hold(payload), separators=(',', ':'), allow_nan=False)
    for i, column in enumerate(columns):
        text = text.replace(json.dumps(PLACE % i), column, 1)
    return ('event: %s\ndata: %s\n\n' % (name, text)).encode('utf-8')


PLACE = '\0column %d'  # no name or path holds a NUL


class Client(object):
    """One page's queue of encoded events."""

    def __init__(self, limit=QUEUE_BYTES):
        self.limit = limit
        self.queued = collections.deque()
        self.size = 0
        self.dropped = False
        self.closed = False
        self.ready = threading.Condition(threading.Lock())

    def offer(self, data):
        """Queues data; False (and the page is dropped) when it would pass the bound."""
        with self.ready:
            if self.dropped or self.closed:
                return False
            if self.size + len(data) > self.limit:
                self.dropped = True
                self.queued.clear()
                self.size = 0
                self.ready.notify()
                return False
            self.queued.append(data)
            self.size += len(data)
            self.ready.notify()
            return True

    def take(self, timeout):
        """The events queued so far, joined (b'' when none came within timeout); None once
        the page has been dropped or closed."""
        with self.ready:
            if not self.queued and not (self.dropped or self.closed):
                self.ready.wait(timeout)
            if self.dropped or self.closed:
                return None
            data = b''.join(self.queued)
            self.queued.clear()
            self.size = 0
            return data

    def close(self):
        with self.ready:
            self.closed = True
            self.ready.notify()


class Clients(object):
    """Every connected page: events are encoded once and offered to each."""

    def __init__(self, limit=QUEUE_BYTES):
        self.limit = limit
        self.lock = threading.Lock()
        self.members = set()
        self.dropped = 0

    def add(self):
        client = Client(self.limit)
        with self.lock:
            self.members.add(client)
        return client

    def remove(self, client):
        with self.lock:
            self.members.discard(client)

    def broadcast(self, events):
        if not events:
            return
        data = b''.join(event_bytes(name, payload) for name, payload in events)
        with self.lock:
            members = list(self.members)
        for client in members:
            if not client.offer(data):
                self.remove(client)
                if client.dropped:
                    self.dropped += 1

    def close_all(self):
        with self.lock:
            members, self.members = list(self.members), set()
        for client in members:
            client.close()

    def __len__(self):
        with self.lock:
            return len(self.members)
