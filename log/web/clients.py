"""The events every connected page is sent: each poll's events encoded once, kept for all the
pages in one backlog bounded in bytes, which each page's stream reads from where it stands.
A page that falls further behind than the backlog holds is dropped (its stream ends; the
page reconnects from what it holds) rather than slowing the poll or holding memory for it."""
import collections
import json
import threading

QUEUE_BYTES = 8 * 1024 * 1024  # the events kept for the pages that have not sent them yet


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


class Backlog(object):
    """The polls' events, encoded, by the poll's sequence number (Feed.sequence): the last
    ones, QUEUE_BYTES at most (and always the last poll's). Published from the poll thread,
    read by every page's stream; listeners are called after each publish."""

    def __init__(self, limit=QUEUE_BYTES):
        self.limit = limit
        self.lock = threading.Lock()
        self.kept = collections.deque()  # (sequence, data)
        self.size = 0
        self.last = 0
        self.listeners = []

    def publish(self, sequence, events):
        data = b''.join(event_bytes(name, payload) for name, payload in events)
        with self.lock:
            self.kept.append((sequence, data))
            self.size += len(data)
            self.last = sequence
            while self.size > self.limit and len(self.kept) > 1:
                self.size -= len(self.kept.popleft()[1])
        for listener in self.listeners:
            listener()

    def after(self, sequence):
        """(the encoded events of the polls after sequence, the last poll's sequence), the
        data shared, not copied; None when some of them are no longer kept."""
        with self.lock:
            if sequence >= self.last:
                return [], sequence
            if not self.kept or self.kept[0][0] > sequence + 1:
                return None
            return [data for number, data in self.kept if number > sequence], self.last
