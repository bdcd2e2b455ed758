"""What a watch waits for before a log can be opened: a log that is not there yet, is
empty, or holds only what a training script prints before its solver starts (a shell
trace, the script's own lines). Its content decides what it is once a format knows its
first bytes (a solver log line, a JSON object, a metrics CSV's header) or it holds a whole
line of at least three comma-separated fields (a table)."""
import os

from log.cli.errors import LogError
from log.cli.sources.formats import FORMATS, head_of

TABLE_FIELDS = 3  # a preamble's line (a shell trace, say) rarely has as many


def pending(path):
    """What the watch waits for in the log at path, or None once its content shows what it
    is (or it cannot be read, which opening it reports)."""
    if not os.path.lexists(path):
        return 'waiting for the log to appear'
    if os.path.isdir(path):
        return None  # a directory run's format reads it as it is
    try:
        head = head_of(path)
    except LogError:
        return None  # no regular file (a FIFO, a device): opening it says so, in one line
    if head is None:
        return None
    if not head.strip():
        return 'empty: waiting for its first line'
    for form in FORMATS[:-1]:  # the last, a table, by the rule below
        try:
            if form.looks_like(head):
                return None
        except ImportError:
            pass  # a table can still be told
    for line in head.split(b'\n')[:-1]:
        if line.strip():
            if len(line.split(b',')) >= TABLE_FIELDS:
                return None
    return 'no solver line and no table caption yet: waiting for one'


def first_pending(paths):
    """(path, what is waited for) of the first log still waited for, or None."""
    for path in paths:
        if path:
            reason = pending(path)
            if reason is not None:
                return path, reason
    return None
