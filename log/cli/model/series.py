"""A run's series: every value its logs print, by table and name, each classed as a loss, a
score or the learning rate. The chart, --summary and the status line all read this model.

A raw log gives its reader's series as printed ('solver' loss and lr, every 'train' and
'test' output, further test nets as 'test#1', ...); a table (CSV) log gives its columns.
"""
LOSS, SCORE, RATE = 'loss', 'score', 'lr'
KINDS = (LOSS, SCORE)  # what --kind NAME=KIND takes


def kind_of(name, overrides):
    """The rule: a name that contains 'loss' (in any case) is a loss, any other output a
    score (accuracy, mAP, top-5, ...); --kind NAME=KIND overrides it by the printed name."""
    if name in overrides:
        return overrides[name]
    return LOSS if 'loss' in name.lower() else SCORE


def as_floats(values):
    import numpy as np
    if isinstance(values, np.ndarray):
        return values.astype(float)
    if hasattr(values, 'typecode'):  # array('d'), as the raw reader hands it out
        return np.frombuffer(values, dtype=float).copy() if len(values) else np.empty(0)
    return np.asarray(values, dtype=float)


class Series(object):
    """One printed quantity of a run: its table and name, and its records (iteration, time
    in seconds, value), only those where it was printed. printed (one flag per record of
    the table) tells a printed nan from a record that printed nothing; without it (a CSV
    table) every record is kept, an empty cell a gap."""

    def __init__(self, table, name, kind, iters, seconds, values, printed=None):
        import numpy as np
        iters, seconds, values = as_floats(iters), as_floats(seconds), as_floats(values)
        if printed is not None:
            kept = np.frombuffer(printed, dtype=np.uint8).astype(bool) if len(printed) \
                else np.zeros(0, dtype=bool)
            iters, seconds, values = iters[kept], seconds[kept], values[kept]
        self.table, self.name, self.kind = table, name, kind
        self.iters, self.seconds, self.values = iters, seconds, values
        self.counts_cells = printed is None

    @property
    def key(self):
        return self.table, self.name

    @property
    def label(self):
        """The training table's outputs as the module's chart names them (train_bbox_loss);
        any other as its table and name (test loss, solver lr, test#1 accuracy)."""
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


def raw_series(reader, overrides):
    """Every series a raw log's reader has read, table by table, in first-printed order."""
    found = []
    for table in reader.series_tables():
        names, iters, seconds, values, printed = reader.series(table)
        for name, column, flags in zip(names, values, printed):
            rate = (table, name) == ('solver', 'lr')
            found.append(Series(table, name, RATE if rate else kind_of(name, overrides),
                                iters, seconds, column, flags))
    return found


def table_series(schema, table, overrides, with_rate):
    """The output columns of a CSV log's table as series, and its lr column when with_rate
    (one table of a run is enough: the test log repeats the training log's rate)."""
    found = [Series(schema.name, name, kind_of(name, overrides), table['iters'], table['tm'],
                    table[name]) for name in schema.outputs]
    if with_rate:
        found.append(Series(schema.name, 'lr', RATE, table['iters'], table['tm'], table['lr']))
    return found
