"""What the sources of a log that is a whole run by itself share (a JSON-lines log, a
metrics CSV): reading by appends through a log.rawlog follower, each reset a new run, and
the run's counts, facts and (no) tables of its own."""
from log.cli.model.reading import Facts


class WholeLog(object):
    """A subclass sets path and lines (a log.rawlog follower) and defines clear(), take()
    of what lines.take() gives, records and unreadable (lines that are no record)."""
    maps_names = False
    timed = False  # a trainer's metrics give steps, not the time of each record (--x hours)

    def paths(self):
        return [self.path]

    def read(self, final=False):
        """'appended', 'unchanged' or 'reset'. With final, a last line without its end is
        taken too where it is a whole record (the run has stopped writing)."""
        status = 'unchanged'
        before = self.records
        while True:
            if self.lines.read() == 'reset':
                self.clear()
                status, before = 'reset', 0
            self.take(self.lines.take())
            if not self.lines.more:
                break
            self.growing()
        if final:
            self.take_partial(self.lines.partial())
        if status == 'unchanged' and self.records != before:
            status = 'appended'
        return status

    def growing(self):
        """Between the pieces of a long read."""

    def take_partial(self, line):
        """The last line, without its end, at a final read."""

    def attempts(self):
        return []

    def facts(self):
        return Facts()

    def counts(self):
        found = [('record', self.records)]
        if self.unreadable:
            found.append(('unreadable line', self.unreadable))
        return found

    @property
    def line_limit(self):
        from log import rawlog
        return rawlog.LINE_LIMIT

    @property
    def skipped_lines(self):
        return self.lines.skipped_lines

    def table_paths(self, directory):
        return []  # the log is its own table

    def write_tables(self, directory):
        return []
