"""A growing file followed by the bytes appended to it, for the CSV logs: each read takes only
what was appended since the last one, in blocks of whole lines of bounded size. A last line
without its end is kept (up to LINE_LIMIT) until its end comes, and a longer line is skipped
to its end unkept; a file that shrank, was replaced, or whose first bytes changed (a new run
written over it in place) is read afresh from its start."""
import os

LINE_LIMIT = 1 << 20  # no record is this long: a longer line is skipped as no record
BLOCK = 8 << 20  # bytes read at once
HEAD_KEPT = 4096  # the file's first bytes, kept to tell a file written afresh in place

SKIPPED = None  # in place of a block: a line longer than LINE_LIMIT, skipped


class Follower(object):
    """Where the reading of one file stands: read(file) gives what was appended since."""

    def __init__(self):
        self.identity = None
        self.restart()

    def restart(self):
        self.position = 0  # the bytes read so far
        self.partial = b''  # the last line read, without its end yet
        self.skipping = False  # within a line longer than LINE_LIMIT
        self.head = b''  # the file's first bytes, up to HEAD_KEPT

    @property
    def offset(self):
        """The bytes of whole lines read (and of a line being skipped)."""
        return self.position - len(self.partial)

    def afresh(self, log):
        """Is the opened file one to read from its start, not the one read so far? The
        reading then starts again."""
        stat = os.fstat(log.fileno())
        identity = (stat.st_dev, stat.st_ino)
        new = self.identity is not None and (identity != self.identity
                                             or stat.st_size < self.position
                                             or not self.same_head(log))
        self.identity = identity
        if new:
            self.restart()
        return new

    def same_head(self, log):
        if not self.head:
            return True
        log.seek(0)
        return log.read(len(self.head)) == self.head

    def blocks(self, log):
        """The appended bytes as blocks of whole lines, each line with its end, at most
        BLOCK + LINE_LIMIT bytes a block; SKIPPED for each line too long to keep. The
        unfinished last line is kept in self.partial."""
        log.seek(self.position)
        while True:
            data = log.read(BLOCK)
            if not data:
                return
            self.position += len(data)
            if len(self.head) < HEAD_KEPT:
                self.head += data[:HEAD_KEPT - len(self.head)]
            for block in self.lines_of(data):
                yield block

    def lines_of(self, data):
        start = 0
        if self.skipping:
            end = data.find(b'\n')
            if end < 0:
                return
            self.skipping = False
            start = end + 1
            yield SKIPPED
        last = data.rfind(b'\n', start)
        if last < 0:
            self.keep(data[start:])
            return
        if self.partial:
            first = data.find(b'\n', start) + 1
            line, start = self.partial + data[start:first], first
            self.partial = b''
            yield SKIPPED if len(line) - 1 > LINE_LIMIT else line
        for block in whole_lines(data, start, last + 1):
            yield block
        self.keep(data[last + 1:])

    def keep(self, unfinished):
        """Keeps the unfinished last line, or drops it once it is too long to be a record
        (the rest of it is then skipped)."""
        if len(self.partial) + len(unfinished) > LINE_LIMIT:
            self.partial = b''
            self.skipping = True
        else:
            self.partial += unfinished


def whole_lines(data, start, end):
    """data[start:end], whole lines, in blocks between the lines too long to be records,
    SKIPPED in place of each of those. Looks for them a limit's length at a time."""
    block_start = at = start
    while end - at > LINE_LIMIT:
        line_end = data.rfind(b'\n', at, at + LINE_LIMIT + 1)
        if line_end >= 0:
            at = line_end + 1
            continue
        if block_start < at:
            yield data[block_start:at]
        at = data.find(b'\n', at, end) + 1
        yield SKIPPED
        block_start = at
    if block_start < end:
        yield data[block_start:end]
