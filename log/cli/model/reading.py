"""What a source hands the run model: its tables as read (records, their attempts, and the
columns printed in them), and what the log says of the run itself. A source fills these;
only the model reads them."""
import collections


class Column(object):
    """One printed quantity of a table: its name, its values, and which records printed
    them. Either values by record with printed (bytes or a bool array; None: every record,
    an empty cell a gap), or, for a quantity printed in few records, records: the numbers
    of those records (ascending), one value each, so that it costs what was printed. rate:
    it is the learning rate, set rather than measured."""

    def __init__(self, name, values, printed=None, rate=False, records=None):
        self.name, self.values, self.printed, self.rate = name, values, printed, rate
        self.records = records


class TableReading(object):
    """A table as read: its name, per record the iteration and the time in seconds since the
    run's first record, the attempt number (None: numbered by where the iteration falls),
    its columns, and whether --scale thins it (a training table; test records are few)."""

    def __init__(self, name, iters, seconds, columns, attempts=None, thinned=True):
        self.name = name
        self.iters, self.seconds, self.attempts = iters, seconds, attempts
        self.columns = columns
        self.thinned = thinned



# The hyperparameters of a run that its facts hold, in the order every view shows them: the
# solver's, then the training net's name and batch size.
HYPERPARAMETERS = ('base_lr', 'lr_policy', 'gamma', 'power', 'stepsize', 'stepvalue',
                   'momentum', 'weight_decay', 'max_iter', 'iter_size', 'net_name',
                   'batch_size')


class Facts(object):
    """What a log says of its run: the first record's wall time (seconds since the epoch of
    its stamps, or None), max_iter, whether its records carry a date and time at all, and
    its hyperparameters: parameters, an ordered mapping of the names of HYPERPARAMETERS
    that the log printed, in that order, to their values as printed (text)."""

    def __init__(self, start=None, max_iter=None, parameters=None, wall_clock=False,
                 stated=None):
        self.start, self.max_iter = start, max_iter
        # What else a log states of its run, in its order (a JSON-lines header's fields).
        self.stated = collections.OrderedDict(stated or ())
        printed = parameters or {}
        self.parameters = collections.OrderedDict(
            (name, printed[name]) for name in HYPERPARAMETERS if name in printed)
        self.wall_clock = wall_clock
