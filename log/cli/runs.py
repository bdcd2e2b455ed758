"""The runs named on the command line: which logs make each run, the label it is drawn
under, and the set of runs that the chart, --summary and --watch read. A run that fails is
said in one line and left out; the others go on.

    trendchart TRAIN_LOG [TEST_LOG]           one run of tables, as always
    trendchart RAW_A.log RAW_B.log ...        each raw log a run
    trendchart A.train+A.test B.train+ ...    table runs: TRAIN_LOG+TEST_LOG, or TRAIN_LOG+
    trendchart DIR                            every run found under DIR (folder.py)
"""
import os

from log.cli.errors import LogError, os_reason
from log.cli.files import same_file
from log.cli.sources import formats

JOIN = '+'


class Spec(object):
    """The logs of one run as named: a raw log or a training table, and a test table; the
    label of a run found in a folder (folder.py)."""

    def __init__(self, train_log, test_log='', label=None):
        self.train_log, self.test_log, self.label = train_log, test_log, label

    def __eq__(self, other):
        return (self.train_log, self.test_log) == (other.train_log, other.test_log)

    def __ne__(self, other):
        return not self == other

    def __repr__(self):
        return 'Spec(%r, %r)' % (self.train_log, self.test_log)


def not_a_table(path, forced=None):
    """A log that is a whole run by itself, or a file of no format (the run reports it once
    opened); forced: the format --format names."""
    return not formats.takes_test_log(path, forced)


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


def specs_of(logs, search=None, forced=None):
    """The runs the positionals name. Two tables alone are a training log and its test log:
    one run, as they have always been; otherwise every positional is a run of its own, and
    a directory the runs found in it (search(directory): folder.Found's). forced: the
    format --format names."""
    if len(logs) == 2 and not any(joined(t) or not_a_table(t, forced) or (
            search is not None and os.path.isdir(t)) for t in logs):
        return [Spec(logs[0], logs[1])]
    specs = []
    for token in logs:
        if search is not None and os.path.isdir(token):
            specs += [Spec(f.train_log, f.test_log, f.label) for f in search(token)]
        else:
            specs.append(split(token))
    return specs


def stem(path):
    name = os.path.basename(path.rstrip(os.sep) or path)  # a run's directory, named with a '/'
    return os.path.splitext(name)[0] or name


def labels_of(specs, given, display):
    """A label per run: --label in order, then the training log's file stem. Stems that two
    runs share are told apart by as many of their directories as it takes; any label still
    shared gets ' (2)', ' (3)', ... after its first."""
    paths = [os.path.abspath(spec.train_log).split(os.sep) for spec in specs]
    depth = [0] * len(specs)

    def auto(i):
        if specs[i].label is not None:
            return specs[i].label
        return '/'.join(paths[i][-1 - depth[i]:-1] + [stem(specs[i].train_log)])

    while True:
        names = [auto(i) for i in range(len(specs))]
        # Only another file of the same name is told apart by its directories.
        shared = [i for i in range(len(given), len(specs))
                  if depth[i] < len(paths[i]) - 1 and specs[i].label is None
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


class NoRunLeft(Exception):
    """Every run has failed: each has been said already."""


class Runs(object):
    """The runs drawn together: read together, each failure said once (report(error)) and
    that run left out while the others are read on. open_ended: more may come (a folder
    searched again), so that none left is no end."""

    def __init__(self, views, report, open_ended=False):
        self.views = views
        self.report = report
        self.failed = False
        self.open_ended = open_ended
        self.read_once = set()  # the runs read without a fault at least once
        self.faults = {}  # run: the fault last said of it, while its log stays at fault

    def fail(self, view, error):
        self.report(error)
        self.failed = True
        self.views.remove(view)
        if not self.views and not self.open_ended:
            raise NoRunLeft()

    def read(self, final=False):
        """True when a run changed since the last read. A log at fault (a FIFO or another
        table put in its place) fails its run, unless it is followed (not final) and was
        read before: then, as the page does, the fault is said once and the run's chart
        kept, and it is read again at the next step, until its log reads again."""
        changed = False
        for view in list(self.views):
            try:
                changed = view.poll(final=final) != 'unchanged' or changed
                self.read_once.add(view)
                self.faults.pop(view, None)
            except EnvironmentError as error:
                path = getattr(error, 'filename', None) or view.path
                if final or os.path.exists(path):
                    self.at_fault(view, LogError(path, os_reason(error)), final)
                # Gone for the moment (being replaced): keep the chart as it is.
            except LogError as error:
                self.at_fault(view, error, final)
        return changed

    def at_fault(self, view, error, final):
        if final or view not in self.read_once:
            self.fail(view, error)
        elif self.faults.get(view) != str(error):
            self.faults[view] = str(error)
            self.report(error)

    def finish(self, on_read=None):
        """Each run read to its end; a run that holds nothing to chart fails. on_read(view)
        comes first for each (its tables written as read)."""
        for view in list(self.views):
            try:
                if on_read is not None:
                    on_read(view)
                view.finish()
            except LogError as error:
                self.fail(view, error)

    def tables(self):
        """What --watch draws: the runs as read so far."""
        return list(self.views)

    def status(self):
        if len(self.views) == 1:
            return self.views[0].status()
        return ' | '.join('%s: %s' % (view.label, view.status()) for view in self.views)

    def write_tables(self, directory):
        """Each run's tables as read so far, written into directory: their paths. Tables
        that cannot be written are said and fail the command, never the runs' chart."""
        paths = []
        for view in list(self.views):
            self.tables_written(lambda: paths.extend(view.source.write_tables(directory)))
        return paths

    def tables_written(self, write):
        """write() writes a run's tables; a LogError of it is said, and the command's
        status is a failure, while the run stays drawn."""
        try:
            write()
        except LogError as error:
            self.report(error)
            self.failed = True


def check_tables_apart(source, others, directory):
    """LogError when the run's tables would be written over another log's (two logs of one
    name, their tables put into one --tables directory); the same log given twice writes
    the same tables."""
    if directory is None:
        return
    mine = source.table_paths(directory)
    for other in others:
        if same_file(source.path, other.path):
            continue
        if mine and set(mine) & set(other.table_paths(directory)):
            raise LogError(source.path, 'its tables would be written over those of '
                           '%s: give them another --tables directory' % other.path)


def unprinted(pairs, views, mapped_only):
    """The (NAME, value) pairs of an option whose NAME no run prints (mapped_only: no run
    whose format maps names; nothing when there is none)."""
    read = [view for view in views if view.source.maps_names] if mapped_only else views
    if not read:
        return []
    printed = set().union(*[view.names() for view in read])
    return [(name, value) for name, value in pairs if name not in printed]
