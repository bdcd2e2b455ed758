"""What the module log.trendchart and the tools around it agree on, written here once: the
tables of a run's logs, the file name that the module's traceback entries name, and the name
of the chart's image. The command line reads this module; the C++ sources read the header
that scripts/schemas_header.py makes from it at build time.

Plain data for Python 2.7 and 3.8 on; nothing here imports anything.
"""

# The source file named by every traceback entry of log.trendchart: one backslash.
SOURCE_FILE = 'log\\trendchart'

# The module's chart is saved beside the training log, under its name and this suffix.
IMAGE_SUFFIX = '.jpg'

# The columns that every table starts with, and the two that the readers take but never use.
FIXED_COLUMNS = ('iters', 'tm', 'lr')
UNUSED_COLUMNS = ('tm', 'lr')

# The tables, by name: the fixed columns, then the output values. A table is added by a row.
TABLES = (
    ('train', FIXED_COLUMNS + ('bbox_loss', 'cls_loss', 'rpn_cls_loss', 'rpn_loss_bbox')),
    ('test', FIXED_COLUMNS + ('accuracy', 'loss')),
)
TRAIN_COLUMNS = dict(TABLES)['train']
TEST_COLUMNS = dict(TABLES)['test']


def used_columns(columns):
    """The columns that a reader returns, in order."""
    return tuple(name for name in columns if name not in UNUSED_COLUMNS)


def image_path(train_log):
    """Where the module saves the chart of a training log: beside it, as its name plus the
    suffix (os.path's split and join, as the module calls them)."""
    import os
    log_dir, log_name = os.path.split(train_log)
    return os.path.join(log_dir, log_name + IMAGE_SUFFIX)
