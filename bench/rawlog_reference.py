"""The raw-log reader's rules as a plain-Python line parser with regular expressions, for the
benchmark (bench/rawlog.py): the same tables as log.rawlog.Reader(path).read() gives, as lists
of floats per column (NaN where empty), and the same series, first record's time and
max_iter."""
import io
import re
from collections import OrderedDict

NAN = float('nan')
RECORD = re.compile(r'[IWEF](\d\d)(\d\d) (\d\d):(\d\d):(\d\d)\.(\d{1,6})\s+\d+\s+[\w.\-]+:\d+\]\s?')
ITERATION = re.compile(r'Iteration (\d+)')
LR = re.compile(r'Iteration (\d+), lr = (\S+)')
LOSS = re.compile(r'Iteration (\d+)(?:, | \(.*?\), )loss = (\S+)')
TESTING = re.compile(r'Iteration \d+, Testing net \(#(\d+)\)')
MAX_ITER = re.compile(r'max_iter: (\d+)\s*$')
OUTPUT = {'Train': re.compile(r'Train net output #\d+: (\S+) = (\S+)'),
          'Test': re.compile(r'Test net output #\d+: (\S+) = (\S+)')}
VALUE_COLUMNS = {'Train': ('bbox_loss', 'cls_loss', 'rpn_cls_loss', 'rpn_loss_bbox'),
                 'Test': ('accuracy', 'loss')}
DEFAULT_NAMES = {'Train': {'loss_bbox': 0, 'loss_cls': 1, 'bbox_loss': 0, 'cls_loss': 1,
                           'rpn_cls_loss': 2, 'rpn_loss_bbox': 3},
                 'Test': {'accuracy': 0, 'loss': 1}}
DAY = 86400 * 10 ** 6


def number(token):
    try:
        return float(token)
    except ValueError:
        return NAN


def days_from_civil(y, m, d):
    y -= m <= 2
    era = y // 400
    yoe = y - era * 400
    doy = (153 * (m + (-3 if m > 2 else 9)) + 2) // 5 + d - 1
    return era * 146097 + yoe * 365 + yoe // 4 - yoe // 100 + doy - 719468


class Table(object):
    def __init__(self, net):
        self.net = net
        self.rows = []  # [iters, time, lr, lr printed, values, names]
        self.names = DEFAULT_NAMES[net]

    def output(self, iteration, time, lr_before, name, value):
        row = self.rows[-1] if self.rows else None
        if row is None or row[0] != iteration or name in row[5]:
            row = [iteration, time, lr_before, False, [NAN] * len(VALUE_COLUMNS[self.net]), set()]
            self.rows.append(row)
        row[5].add(name)
        column = self.names.get(name)
        if column is not None:
            row[4][column] = number(value)

    def learning_rate(self, iteration, lr):
        for row in self.rows[-4:]:
            if not row[3] and row[0] == iteration:
                row[2], row[3] = lr, True

    def columns(self, start):
        return ([r[0] for r in self.rows], [(r[1] - start) / 1e6 for r in self.rows],
                [r[2] for r in self.rows]) + tuple(
                    [r[4][c] for r in self.rows] for c in range(len(VALUE_COLUMNS[self.net])))


class SeriesTable(object):
    """Records of (iteration, time), and each value as (record, name, value)."""

    def __init__(self):
        self.iters, self.times, self.names, self.last, self.values = [], [], OrderedDict(), {}, []

    def output(self, name, iteration, time, value):
        if not self.iters or self.iters[-1] != iteration or self.last.get(name) == len(self.iters):
            self.iters.append(iteration)
            self.times.append(time)
        self.names[name] = True
        self.last[name] = len(self.iters)
        self.values.append((len(self.iters) - 1, name, value))

    def columns(self):
        """As Reader.series() gives them: names, iters, seconds, values, printed."""
        rows = len(self.iters)
        values = OrderedDict((name, [NAN] * rows) for name in self.names)
        printed = OrderedDict((name, [0] * rows) for name in self.names)
        for record, name, value in self.values:
            values[name][record] = value
            printed[name][record] = 1
        return (tuple(self.names), self.iters, [t / 1e6 for t in self.times],
                tuple(values.values()), tuple(printed.values()))


def parse(path, year):
    """The layout tables (training, test), the series tables by name in first-seen order,
    the first record's time in seconds since 1970, and max_iter."""
    tables = {'Train': Table('Train'), 'Test': Table('Test')}
    series = OrderedDict()
    origin = previous = solving = first_iteration = iteration = None
    last_lr = max_iter = NAN
    test_net = 'test'

    def series_output(table, name, iteration, time, value):
        series.setdefault(table, SeriesTable()).output(name, iteration, time, value)

    with io.open(path, 'r', encoding='latin-1', newline='') as f:
        for line in f:
            found = RECORD.search(line.rstrip('\r\n'))
            if not found:
                parameter = MAX_ITER.match(line)
                if parameter:
                    max_iter = float(parameter.group(1))
                continue
            month, day, hour, minute, second = (int(found.group(i)) for i in range(1, 6))
            if month > 12 or day > 31 or hour > 23 or minute > 59 or second > 59 or not (
                    month and day):
                continue
            of_day = ((hour * 60 + minute) * 60 + second) * 10 ** 6 + int(found.group(6).ljust(6, '0'))
            at = days_from_civil(year, month, day) * DAY + of_day
            if previous is not None and previous - at >= 181 * DAY:
                year += 1
                at = days_from_civil(year, month, day) * DAY + of_day
            if origin is None:
                origin = at
            previous = at
            time = at - origin
            message = line[found.end():].rstrip('\r\n')
            if solving is None and 'Solving' in message:
                solving = time
            seen = ITERATION.search(message)
            if seen:
                iteration = float(seen.group(1))
                if first_iteration is None:
                    first_iteration = time
            testing = TESTING.search(message)
            if testing:
                test_net = 'test' if not int(testing.group(1)) else 'test#%d' % int(testing.group(1))
            loss = LOSS.search(message)
            if loss:
                series_output('solver', 'loss', float(loss.group(1)), time, number(loss.group(2)))
            lr = LR.search(message)
            if lr:
                value = number(lr.group(2))
                for table in tables.values():
                    table.learning_rate(float(lr.group(1)), value)
                last_lr = value
                series_output('solver', 'lr', float(lr.group(1)), time, value)
                continue
            for net, pattern in OUTPUT.items():
                output = pattern.search(message)
                if output and iteration is not None:
                    tables[net].output(iteration, time, last_lr, output.group(1), output.group(2))
                    series_output('train' if net == 'Train' else test_net, output.group(1),
                                  iteration, time, number(output.group(2)))
    start = solving if solving is not None else first_iteration or 0
    return (tables['Train'].columns(start), tables['Test'].columns(start),
            OrderedDict((name, table.columns()) for name, table in series.items()),
            None if origin is None else origin / 1e6, None if max_iter != max_iter else max_iter)
