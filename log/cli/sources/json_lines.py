"""A JSON-lines log as a run's source: one object per line, as detectron2's metrics.json,
mmdetection's *.log.json and mmengine's scalars.json write them. Scanned in C++ by
log.rawlog's JsonLines (only appended bytes; a line waits for its end; a rewritten file is
read afresh). A record is an object with a step (log/cli/sources/steps.py); every other
field that holds a number is a series, and a "mode" sorts the records into tables of their
own (train, val). An object without a step is the run's facts where it is flat (a header
of its environment and configuration), and is otherwise skipped."""
import collections
import json
import os

from log.cli.errors import LogError
from log.cli.model.reading import Column as Printed, Facts, TableReading
from log.cli.model.series import is_rate
from log.cli.sources.columns import Column
from log.cli.sources.whole_log import WholeLog
from log.cli.sources.steps import EPOCH, GROUP_KEY, STEP, EpochSteps, not_series, step_keys

NAME = 'JSON-lines log'
TAKES_TEST_LOG = False
MAPS_NAMES = False
TAKES_STEP = True
LONGEST_FACT = 200  # characters of a text that a header's field may hold to be a fact


def looks_like(head):
    """An object starts the file (a JSON-lines log begins with one)."""
    return head.lstrip(b' \t\r\n').startswith(b'{')


def open_run(path, test_log='', names=None, year=None, head=b'', step=None):
    if test_log:
        raise LogError(path, 'a JSON-lines log is a whole run: give no TEST_LOG with it')
    return JsonLinesRun(path, step)


class Table(object):
    """One mode's records: their global steps, and each name's values by record (NaN
    where a record gives none) with which records gave one."""

    def __init__(self):
        self.steps = Column()
        self.columns = {}  # name id: (values, printed)

    def __len__(self):
        return len(self.steps)

    def reserve(self, count):
        for column in [self.steps] + [c for pair in self.columns.values() for c in pair]:
            column.reserve(count)

    def add(self, steps, given):
        """Records appended, their steps given and, per name id, the values they hold:
        (None, values) when every record holds one, else (their positions, values)."""
        import numpy as np
        before, count = len(self.steps), len(steps)
        self.steps.extend(steps)
        for name in given:
            if name not in self.columns:
                self.columns[name] = (Column(), Column(bool))
                self.columns[name][0].extend(np.full(before, np.nan))
                self.columns[name][1].extend(np.zeros(before, dtype=bool))
        for name, (values, printed) in self.columns.items():
            where, numbers = given.get(name, ((), None))
            if where is None:
                values.extend(numbers)
                printed.extend(np.ones(count, dtype=bool))
                continue
            chunk = np.full(count, np.nan)
            marks = np.zeros(count, dtype=bool)
            if numbers is not None:
                chunk[where] = numbers
                marks[where] = True
            values.extend(chunk)
            printed.extend(marks)


class JsonLinesRun(WholeLog):

    def __init__(self, path, step=None):
        try:
            from log import rawlog
        except ImportError as error:
            raise LogError(path, 'cannot load log.rawlog, which reads JSON lines: %s' % error)
        self.path = path
        self.step = step
        self.lines = rawlog.JsonLines(path, step_keys(step), GROUP_KEY)
        self.skipped = not_series(step)
        # The key whose records may count epochs instead of steps (mmengine's "step").
        self.step_index = step_keys(step).index(STEP) if STEP in step_keys(step) else -1
        self.clear()

    def clear(self):
        self.names, self.group_names = [], []
        self.tables = {}
        self.epochs = EpochSteps()
        self.records = 0
        self.stated = collections.OrderedDict()

    @property
    def unreadable(self):
        return self.lines.bad_lines

    def growing(self):
        self.make_room(file_size(self.path))

    def make_room(self, size):
        """Room for the records of a long read, at the rate the lines so far hold them."""
        read = self.lines.offset
        if read <= 0 or size <= read:
            return
        for table in self.tables.values():
            if len(table):
                table.reserve(int(len(table) * (float(size) / read) * 1.05) + 16)

    def take(self, taken):
        import numpy as np
        names, groups, steps, keys, record_groups, counts, records, values, others = taken
        self.names.extend(names)
        self.group_names = list(groups)
        for line in others.splitlines():
            self.take_facts(line)
        steps = np.frombuffer(steps, dtype=np.float64)
        if not len(steps):
            return
        record_groups = np.frombuffer(record_groups, dtype=np.uint32)
        counts = np.frombuffer(counts, dtype=np.uint64).astype(np.intp)
        records = np.frombuffer(records, dtype=np.uint32)
        values = np.frombuffer(values, dtype=np.float64)
        starts = np.concatenate(([0], np.cumsum(counts)))
        epochs = np.full(len(steps), np.nan)
        if EPOCH in self.names:
            e = self.names.index(EPOCH)
            epochs[records[starts[e]:starts[e + 1]]] = values[starts[e]:starts[e + 1]]
        keys = np.frombuffer(keys, dtype=np.uint8)
        steps = self.epochs.steps(steps, epochs, keys == self.step_index)
        present = np.unique(record_groups)
        single = len(present) == 1
        # Per record, its place among the records of its group that came now.
        position = np.empty(len(steps), dtype=np.intp)
        members = {}
        for group in present:
            where = np.arange(len(steps)) if single else np.flatnonzero(record_groups == group)
            members[int(group)] = where
            position[where] = np.arange(len(where))
        given = dict((group, {}) for group in members)
        for name in np.flatnonzero(counts):
            if self.names[name] in self.skipped:
                continue
            of = records[starts[name]:starts[name + 1]]
            numbers = values[starts[name]:starts[name + 1]]
            if single:
                group = int(present[0])
                whole = len(of) == len(steps)
                given[group][name] = (None if whole else position[of], numbers)
                continue
            group_of = record_groups[of]
            for group in np.unique(group_of):
                keep = group_of == group
                given[int(group)][name] = (position[of[keep]], numbers[keep])
        for group, where in members.items():
            self.tables.setdefault(group, Table()).add(steps[where], given[group])
        self.records += len(steps)

    def take_facts(self, line):
        """A flat object without a step: each field a fact of the run, but a long text (an
        environment's description, a configuration file), which says nothing in a line."""
        try:
            found = json.loads(line.decode('utf-8', 'replace'), object_pairs_hook=list)
        except ValueError:
            return
        if isinstance(found, list) and not any(isinstance(v, (dict, list)) for _, v in found):
            self.stated.update((k, v) for k, v in found if not (
                isinstance(v, type(u'')) and (len(v) > LONGEST_FACT or '\n' in v)))

    def finish(self):
        if not self.records:
            raise LogError(self.path, 'no records: a JSON-lines log holds one object per '
                                      'line, each with a step (%s), or name the step with '
                                      '--step KEY' % ', '.join(step_keys(self.step)))

    def readings(self):
        import numpy as np
        found = []
        for group in sorted(self.tables, key=lambda g: self.group_names[g]):
            table = self.tables[group]
            columns = [Printed(self.names[name], values.values(), printed.values(),
                               rate=is_rate(self.names[name]))
                       for name, (values, printed) in sorted(
                           table.columns.items(), key=lambda item: self.names[item[0]])]
            found.append(TableReading(self.group_names[group], table.steps.values(),
                                      np.full(len(table), np.nan), columns))
        return found

    def facts(self):
        return Facts(stated=self.stated)


def file_size(path):
    try:
        return os.stat(path).st_size
    except EnvironmentError:
        return 0
