"""The runs named on the command line: which logs make each run, the label it is drawn
under, and the set of runs that the chart, --summary and --watch read. A run that fails is
said in one line and left out; the others go on.

    trendchart TRAIN_LOG [TEST_LOG]           one run of tables, as always
    trendchart RAW_A.log RAW_B.log ...        each raw log a run
    trendchart A.train+A.test B.train+ ...    table runs: TRAIN_LOG+TEST_LOG, or TRAIN_LOG+
"""
import os

from log.cli.sources import raw_log
from log.cli.model import series as series_model
from log.cli.model.clock import Progress
from log.cli.errors import LogError
from log.cli.files import same_file
from log.cli.sources.tables import TEST, TRAIN

JOIN = '+'


class Spec(object):
    """The logs of one run as named: a raw log or a training table, and a test table."""

    def __init__(self, train_log, test_log=''):
        self.train_log, self.test_log = train_log, test_log

    def __eq__(self, other):
        return (self.train_log, self.test_log) == (other.train_log, other.test_log)

    def __ne__(self, other):
        return not self == other

    def __repr__(self):
        return 'Spec(%r, %r)' % (self.train_log, self.test_log)


def not_a_table(path):
    """A raw log, or a file that is neither (the run reports it once opened)."""
    try:
        return os.path.isfile(path) and raw_log.is_raw(path)
    except LogError:
        return True


def joined(token):
    return JOIN in token and not os.path.exists(token)


def split(token):
    """A positional as a run: TRAIN_LOG+TEST_LOG is split at the '+' after which the left
    part names a file (or at the first); a token that names a file is that file."""
    if not joined(token):
        return Spec(token)
    cuts = [i for i, c in enumerate(token) if c == JOIN]
    cut = next((i for i in cuts if os.path.isfile(token[:i])), cuts[0])
    return Spec(token[:cut], token[cut + 1:])


def specs_of(logs):
    """The runs the positionals name. Two tables alone are a training log and its test log:
    one run, as they have always been; otherwise every positional is a run of its own."""
    if len(logs) == 2 and not any(joined(t) or not_a_table(t) for t in logs):
        return [Spec(logs[0], logs[1])]
    return [split(token) for token in logs]


def stem(path):
    name = os.path.basename(path)
    return os.path.splitext(name)[0] or name


def labels_of(specs, given, display):
    """A label per run: --label in order, then the training log's file stem. Stems that two
    runs share are told apart by as many of their directories as it takes; any label still
    shared gets ' (2)', ' (3)', ... after its first."""
    paths = [os.path.abspath(spec.train_log).split(os.sep) for spec in specs]
    depth = [0] * len(specs)

    def auto(i):
        return '/'.join(paths[i][-1 - depth[i]:-1] + [stem(specs[i].train_log)])

    while True:
        names = [auto(i) for i in range(len(specs))]
        # Only another file of the same name is told apart by its directories.
        shared = [i for i in range(len(given), len(specs)) if depth[i] < len(paths[i]) - 1
                  and any(names[j] == names[i] and paths[j] != paths[i]
                          for j in range(len(given), len(specs)))]
        if not shared:
            break
        for i in shared:
            depth[i] += 1
    labels = list(given) + [display(name) for name in names[len(given):]]
    for i, label in enumerate(labels):
        earlier = labels[:i].count(label)
        if earlier:
            labels[i] = '%s (%d)' % (label, earlier + 1)
    return labels


class RunView(object):
    """One run as read so far: its label, its sources (sources.Run) and, after refresh(),
    its series, wall-clock start, max_iter and progress."""

    def __init__(self, label, run, kinds):
        self.label = label
        self.run = run
        self.kinds = kinds
        self.path = run.train_source.path
        self.series, self.start, self.max_iter = [], None, None
        self.progress = Progress([])

    def is_raw(self):
        return isinstance(self.run.train_source, raw_log.RawLog)

    def refresh(self):
        if self.is_raw():
            reader = self.run.train_source.reader
            self.series = series_model.raw_series(reader, self.kinds)
            self.start, self.max_iter = reader.start, reader.max_iter
        else:
            train, test = self.run.tables()
            self.series = series_model.table_series(TRAIN, train, self.kinds, True)
            if test is not None:
                self.series += series_model.table_series(TEST, test, self.kinds, False)
        self.progress = Progress(self.series, self.start, self.max_iter)

    def names(self):
        return set(s.name for s in self.series)

    def status(self):
        """Its records and where it stands, for the --watch line."""
        train, test = self.run.tables()
        parts = [counted(len(train['iters']), 'training record')]
        if test is not None:
            parts.append(counted(len(test['iters']), 'test record'))
        return '%s; %s' % (', '.join(parts), self.where())

    def where(self):
        """Where it stands, and the lines too long to be a record, when there were any."""
        skipped = self.run.skipped_lines()
        words = self.progress.words()
        return words + ('; %s skipped (over 1 MiB)' % counted(skipped, 'line') if skipped
                        else '')


def counted(count, noun):
    return '%d %s%s' % (count, noun, '' if count == 1 else 's')


class NoRunLeft(Exception):
    """Every run has failed: each has been said already."""


class Runs(object):
    """The runs drawn together: read together, each failure said once (report(error)) and
    that run left out while the others are read on."""

    def __init__(self, views, report):
        self.views = views
        self.report = report
        self.failed = False

    def fail(self, view, error):
        self.report(error)
        self.failed = True
        self.views.remove(view)
        if not self.views:
            raise NoRunLeft()

    def read(self, final=False):
        """True when a run changed since the last read."""
        changed = False
        for view in list(self.views):
            try:
                if view.run.read(final=final):
                    view.refresh()
                    changed = True
            except LogError as error:
                self.fail(view, error)
        return changed

    def finish(self, on_read=None):
        """Each run read to its end; a run that holds nothing to chart fails. on_read(view)
        comes first for each (its tables written as read)."""
        for view in list(self.views):
            try:
                if on_read is not None:
                    on_read(view)
                view.run.finish()
            except LogError as error:
                self.fail(view, error)

    def tables(self):
        """What --watch draws: the runs as read so far."""
        return list(self.views)

    def status(self):
        if len(self.views) == 1:
            return self.views[0].status()
        return ' | '.join('%s: %s' % (view.label, view.status()) for view in self.views)

    def write_tables(self, warn):
        """Each raw run's tables as read so far: their paths. A run that cannot give them
        (no solver line yet) fails alone; warn(error) is told of tables that cannot be
        written beside their log."""
        paths = []
        for view in list(self.views):
            try:
                paths += view.run.write_tables(warn)
            except LogError as error:
                self.fail(view, error)
        return paths


def check_tables_apart(run, others):
    """LogError when the run's tables would be written over another log's (two raw logs of
    one name, their tables put into one --tables directory); the same log given twice
    writes the same tables."""
    mine = run.table_paths()
    for other in others:
        if same_file(run.train_source.path, other.train_source.path):
            continue
        if mine and set(mine) & set(other.table_paths()):
            raise LogError(run.train_source.path, 'its tables would be written over those of '
                           '%s: give them another --tables directory' % other.train_source.path)


def unprinted(pairs, views, raw_only):
    """The (NAME, value) pairs of an option whose NAME no run prints (raw_only: no raw run;
    nothing when there is none)."""
    read = [view for view in views if view.is_raw()] if raw_only else views
    if not read:
        return []
    printed = set().union(*[view.names() for view in read])
    return [(name, value) for name, value in pairs if name not in printed]
