"""One run as every view reads it: its label, what its log says of it (facts), its stages
and its series, built by one piece of code from what its source reads, each time the source
has read something new. The chart, --summary, --watch and the page read only this."""
from log.cli.model import stages as stage_plan
from log.cli.model.clock import Progress
from log.cli.model.series import series_of
from log.cli.model.reading import Facts


class Run(object):
    """A run as read so far. poll() reads its source: 'appended', 'unchanged' or 'reset' (a
    log written afresh: a new run), and rebuilds the model when anything came."""

    def __init__(self, label, source, kinds):
        self.label = label
        self.source = source
        self.kinds = kinds
        self.path = source.path
        self.facts = Facts()
        self.series, self.stages = [], []
        self.progress = Progress([])

    @property
    def start(self):
        return self.facts.start

    @property
    def max_iter(self):
        return self.facts.max_iter

    def poll(self, final=False):
        status = self.source.read(final=final)
        if status != 'unchanged':
            self.rebuild()
        return status

    def rebuild(self):
        readings = self.source.readings()
        numbered = [(r.iters, stage_plan.by_falls(r.iters) if r.attempts is None
                     else r.attempts) for r in readings]
        plan = stage_plan.plan(numbered, self.source.attempts())
        self.facts = self.source.facts()
        self.stages = plan.stages
        self.series = [s for reading, of, kept in zip(readings, plan.stage_of, plan.kept)
                       for s in series_of(reading, of, kept, self.kinds)]
        self.progress = Progress(self.series, self.facts.start, self.facts.max_iter)

    def finish(self):
        """LogError when the logs, read to their end, hold nothing to chart."""
        self.source.finish()

    def names(self):
        return set(s.name for s in self.series)

    def status(self):
        """Its records and where it stands, for the --watch line."""
        parts = [counted(count, noun) for noun, count in self.source.counts()]
        return '%s; %s' % (', '.join(parts), self.where())

    def where(self):
        """Where it stands, and the records skipped, when there were any."""
        skipped = self.skipped()
        words = self.progress.words() + ('; ' + skipped if skipped else '')
        corrupt = self.corrupt_records
        return words + ('; %s skipped' % counted(corrupt, 'corrupt record') if corrupt else '')

    def skipped(self):
        """The lines skipped, or '': too long to be a record, or unreadable as one (a source
        may count those in unread_lines, the first one's fault in unread_reason)."""
        long_lines = self.source.skipped_lines
        unread = getattr(self.source, 'unread_lines', 0)
        if not (long_lines or unread):
            return ''
        over = 'over %d MiB' % (self.source.line_limit >> 20)
        unreadable = 'unreadable: %s' % getattr(self.source, 'unread_reason', None)
        if long_lines and unread:
            why = '%d %s; %d %s' % (long_lines, over, unread, unreadable)
        else:
            why = over if long_lines else unreadable
        return '%s skipped (%s)' % (counted(long_lines + unread, 'line'), why)

    def unread_lines(self):
        return getattr(self.source, 'unread_lines', 0)

    @property
    def corrupt_records(self):
        """Records of its logs that failed their check (only event files check theirs)."""
        return getattr(self.source, 'corrupt_records', 0)


def counted(count, noun):
    return '%d %s%s' % (count, noun, '' if count == 1 else 's')
