"""A run's series: every value its logs print, by table and name, each classed as a loss, a
score or the learning rate, with the stage of each record. The chart, --summary, the
--watch line and the page all read this model; the sources say what each table holds.
"""
LOSS, SCORE, OTHER, RATE = 'loss', 'score', 'other', 'lr'
KINDS = (LOSS, SCORE, OTHER)  # what --kind NAME=KIND takes
# What a trainer logs of itself beside its metrics, by a name's last part: its times, memory,
# ETA and epoch. Such a series is no score: its greatest value is not its best, and its scale
# is not the scores'.
BOOKKEEPING_NAMES = ('time', 'data_time', 'iter_time', 'eta', 'eta_seconds', 'memory', 'epoch')


RATE_NAMES = ('lr', 'learning_rate', 'learning-rate', 'base_lr')
RATE_PREFIXES = ('lr-', 'lr_')  # one per optimizer or group: lr-Adam, lr_group0


def is_rate(name):
    """A name a trainer gives its learning rate, in any log: one of RATE_NAMES alone or as a
    part of the name (lr/pg0, optimizer.lr, train/learning_rate), or a part that starts with
    one of RATE_PREFIXES (a monitor's lr-SGD, a TensorBoard tag train/lr_group0)."""
    parts = name.lower().replace('.', '/').split('/')
    return any(part in RATE_NAMES or part.startswith(RATE_PREFIXES) for part in parts)


def kind_of(name, overrides):
    """The rule: a name that contains 'loss' (in any case) is a loss; one whose last part is
    of BOOKKEEPING_NAMES (data_time, eta_seconds, memory) is other; any other output a score
    (accuracy, mAP, top-5, ...); --kind NAME=KIND overrides it by the printed name."""
    if name in overrides:
        return overrides[name]
    lowered = name.lower()
    if 'loss' in lowered:
        return LOSS
    if lowered.replace('.', '/').split('/')[-1] in BOOKKEEPING_NAMES:
        return OTHER
    return SCORE


def as_floats(values):
    import numpy as np
    if isinstance(values, np.ndarray):
        return values.astype(float)
    if hasattr(values, 'typecode'):  # array('d'), as the raw reader hands it out
        return np.frombuffer(values, dtype=float).copy() if len(values) else np.empty(0)
    return np.asarray(values, dtype=float)


class Series(object):
    """One printed quantity of a run: its table and name, its kind, and its records where it
    was printed (iteration, time in seconds, value) with the stage of each (0-based, the
    index into the run's stages). counts_cells: a table's column, where a record that holds
    no number is an empty cell, not a printed nan. thinned: --scale thins it."""
    # A log of 10^5 test nets is 2 * 10^5 series of a record each.
    __slots__ = ('table', 'name', 'kind', 'iters', 'seconds', 'values', 'stage',
                 'counts_cells', 'thinned')

    def __init__(self, table, name, kind, iters, seconds, values, stage=None,
                 counts_cells=False, thinned=True):
        import numpy as np
        self.table, self.name, self.kind = table, name, kind
        self.iters, self.seconds, self.values = as_floats(iters), as_floats(seconds), \
            as_floats(values)
        self.stage = np.zeros(len(self.iters), dtype=np.intp) if stage is None \
            else np.asarray(stage, dtype=np.intp)
        self.counts_cells = counts_cells
        self.thinned = thinned

    @property
    def key(self):
        return self.table, self.name

    @property
    def label(self):
        """The training table's outputs as the module's chart names them (train_bbox_loss);
        any other as its table and name (test loss, solver lr, test#1 accuracy); one of a
        log that names no tables as itself."""
        if not self.table:
            return self.name
        return ('train_' if self.table == 'train' else self.table + ' ') + self.name

    def records(self):
        """The records where it was printed; of a table, the cells that hold a number."""
        import numpy as np
        if self.counts_cells:
            return int(np.count_nonzero(~np.isnan(self.values)))
        return len(self.values)

    def has_values(self):
        """Something to draw: a printed record, even a nan (a gap, marked as one); of a
        table, a cell that holds a number (an empty column is no series)."""
        import numpy as np
        if not self.counts_cells:
            return bool(len(self.values))
        return bool(len(self.values)) and not np.all(np.isnan(self.values))

    def in_stage(self, stage):
        """The series' records of one stage (0-based), as a Series of their own."""
        keep = self.stage == stage
        return Series(self.table, self.name, self.kind, self.iters[keep], self.seconds[keep],
                      self.values[keep], self.stage[keep], self.counts_cells, self.thinned)


def printed_mask(printed, count):
    import numpy as np
    if printed is None:
        return np.ones(count, dtype=bool)
    if isinstance(printed, np.ndarray):
        return printed.astype(bool)
    return np.frombuffer(printed, dtype=np.uint8).astype(bool) if len(printed) \
        else np.zeros(0, dtype=bool)


def series_of(reading, stage_of, kept, overrides):
    """The series of one table as read (a reading.TableReading), each record's stage given,
    the records a resume superseded left out."""
    import numpy as np
    iters, seconds = as_floats(reading.iters), as_floats(reading.seconds)
    found = []
    for column in reading.columns:
        kind = RATE if column.rate else kind_of(column.name, overrides)
        values = as_floats(column.values)
        if column.records is None:
            at = np.flatnonzero(kept & printed_mask(column.printed, len(iters)))
            values = values[at]
        else:  # sparse: one value for each record that printed it
            records = record_numbers(column.records)
            keep = kept[records]
            at, values = records[keep], values[keep]
        found.append(Series(reading.name, column.name, kind, iters[at], seconds[at], values,
                            stage_of[at], column.printed is None and column.records is None,
                            reading.thinned))
    return found


def record_numbers(records):
    """Record numbers as an index array; array('L') as the raw reader hands them out."""
    import numpy as np
    if hasattr(records, 'typecode'):
        if not len(records):
            return np.zeros(0, dtype=np.intp)
        return np.frombuffer(records, dtype=np.uintp).astype(np.intp)
    return np.asarray(records, dtype=np.intp)
