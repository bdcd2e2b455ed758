"""The two tables of a run (log.schemas) as the command line names, describes and writes
them: a role for each log, its caption line, its table file's suffix."""
from log import schemas

# The caption's names of the fixed columns, as the tables are written; a log read may name
# them freely.
FIXED_CAPTION = ('NumIters', 'Seconds', 'LearningRate')
KINDS = {'train': 'training log', 'test': 'test log'}


class Schema(object):
    """What a log must hold: a caption line, then one record of these columns per line."""

    def __init__(self, name, columns):
        self.name = name
        self.kind = KINDS[name]
        self.columns = columns
        self.fixed = len(schemas.FIXED_COLUMNS)
        self.outputs = columns[self.fixed:]
        self.caption = ','.join(FIXED_CAPTION + self.outputs)
        # The unused columns may hold anything (as for the module's readers).
        used = schemas.used_columns(columns)
        self.used = [i for i, column in enumerate(columns) if column in used]
        # A raw log's table is written beside it under the log's name and this suffix.
        self.file_suffix = '.%s.csv' % name

    def is_caption(self, fields):
        """Do a caption line's fields name this table's output columns (the names of the
        fixed columns are free)?"""
        return len(fields) == len(self.columns) and fields[self.fixed:] == list(self.outputs)

    def describe(self):
        return '%s: a caption line such as %s, then one record per line (%s)' % (
            self.kind, self.caption, ','.join(self.columns))


TRAIN = Schema('train', schemas.TRAIN_COLUMNS)
TEST = Schema('test', schemas.TEST_COLUMNS)
OTHER = {TRAIN: TEST, TEST: TRAIN}
