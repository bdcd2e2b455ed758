"""A trainer's metrics CSV as a run's source: a header row naming a step or epoch column
(log/cli/sources/steps.py), then a row per logged step, every other column a series and a
cell that holds no number (empty, NA) no value. Lightning's CSVLogger (metrics.csv, its
training and validation rows alternating, each with the other's cells empty), Keras'
CSVLogger and the YOLO trainers' results.csv (names and cells padded with spaces) write
them. Followed through log.rawlog's Lines, as every log is: a file rewritten with a new
header (as Lightning does when a new metric appears) is read afresh. The module's own CSV
tables are told apart by their caption and keep their own rules (csv_table.py)."""
import csv
import io

from log.cli.errors import LogError
from log.cli.model.reading import Column as Printed, TableReading
from log.cli.model.series import is_rate
from log.cli.sources.columns import Column
from log.cli.sources.steps import EPOCH, EpochSteps, not_series, step_keys, STEP_KEYS
from log.cli.sources.tables import TEST, TRAIN
from log.cli.sources.whole_log import WholeLog

NAME = 'metrics CSV'
TAKES_TEST_LOG = False
MAPS_NAMES = False
TAKES_STEP = True


def header_of(head):
    """The first line's names, stripped, or None when it holds no comma."""
    line = head.lstrip(b'\r\n').replace(b'\r', b'\n').split(b'\n', 1)[0]
    if b',' not in line or b'\0' in head:
        return None
    return [name.strip() for name in next(csv.reader([texts(line)]))]


def looks_like(head):
    """A header that names a step column, and is not the caption of a module's table."""
    names = header_of(head)
    return bool(names) and any(key in names for key in STEP_KEYS) and not (
        TRAIN.is_caption(names) or TEST.is_caption(names))


def open_run(path, test_log='', names=None, year=None, head=b'', step=None):
    if test_log:
        raise LogError(path, 'a metrics CSV is a whole run: give no TEST_LOG with it')
    return MetricsCsv(path, step)


class MetricsCsv(WholeLog):

    def __init__(self, path, step=None):
        try:
            from log import rawlog
        except ImportError as error:
            raise LogError(path, 'cannot load log.rawlog, which follows every log: %s' % error)
        self.path = path
        self.step = step
        self.lines = rawlog.Lines(path)
        self.clear()

    def clear(self):
        self.header = None
        self.steps = Column()
        self.columns = {}  # name: (values, printed)
        self.epochs = EpochSteps()
        self.bad_rows = 0

    @property
    def records(self):
        return len(self.steps)

    @property
    def unreadable(self):
        return self.bad_rows

    def take_partial(self, line):
        if line and self.header is not None:
            self.take_rows(rows_of(line + b'\n', len(self.header)), final=True)

    def take(self, block):
        """Whole lines: the header's first, then rows."""
        while block and self.header is None:
            line, _, block = block.partition(b'\n')
            if line.strip():
                self.header = header_of(line) or [texts(line).strip()]
        if block and self.header is not None:
            self.take_rows(rows_of(block, len(self.header)))

    def take_rows(self, parsed, final=False):
        """parsed: (a list of cell columns, the rows that did not fit the header)."""
        import numpy as np
        cells, bad = parsed
        if not final:
            self.bad_rows += bad
        if not cells or not len(cells[0]):
            return
        numbers = [as_numbers(column) for column in cells]
        by_name = dict(zip(self.header, numbers))
        steps = np.full(len(numbers[0]), np.nan)
        for key in step_keys(self.step):
            if key in by_name:
                steps = np.where(np.isnan(steps), by_name[key], steps)
        keep = np.isfinite(steps)
        if final and not keep.all():
            return
        epochs = by_name.get(EPOCH, np.full(len(steps), np.nan))[keep]
        self.steps.extend(self.epochs.steps(steps[keep], epochs))
        skipped = not_series(self.step)
        for name, values in zip(self.header, numbers):
            if name in skipped or not name:
                continue
            if name not in self.columns:
                self.columns[name] = (Column(), Column(bool))
                before = len(self.steps) - int(keep.sum())
                self.columns[name][0].extend(np.full(before, np.nan))
                self.columns[name][1].extend(np.zeros(before, dtype=bool))
            kept = values[keep]
            self.columns[name][0].extend(kept)
            self.columns[name][1].extend(~np.isnan(kept))

    def finish(self):
        if self.header is None:
            raise LogError(self.path, 'empty; a metrics CSV: a header naming a step column '
                                      '(%s), then a row per step' % ', '.join(STEP_KEYS))
        if not self.records:
            raise LogError(self.path, 'no rows with a step (%s) after the header'
                           % ', '.join(step_keys(self.step)))

    def readings(self):
        import numpy as np
        columns = [Printed(name, values.values(), printed.values(), rate=is_rate(name))
                   for name, (values, printed) in sorted(self.columns.items())]
        return [TableReading('', self.steps.values(), np.full(self.records, np.nan),
                             columns)]


def texts(data):
    """Bytes as the csv module reads them: text on 3, bytes on 2.7 (whose csv module takes
    no text beyond ASCII)."""
    return data if str is bytes else data.decode('latin-1')


def rows_of(block, width):
    """The cells of a block of whole lines, by column (texts), and the count of rows
    with more cells than the header names (skipped); a shorter row's last cells are
    empty."""
    rows, bad = [], 0
    for row in csv.reader(io.StringIO(texts(block)) if str is not bytes
                          else block.splitlines(True)):
        if not row or (len(row) == 1 and not row[0].strip()):
            continue
        if len(row) > width:
            bad += 1
            continue
        rows.append(row + [''] * (width - len(row)))
    return [list(column) for column in zip(*rows)] if rows else [], bad


def as_numbers(cells):
    """Texts as floats; NaN where a cell holds no number."""
    import numpy as np
    found = np.empty(len(cells))
    for i, cell in enumerate(cells):
        try:
            found[i] = float(cell)
        except ValueError:
            found[i] = np.nan
    return found
