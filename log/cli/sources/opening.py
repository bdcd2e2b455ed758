"""Opening a run: its logs checked (each named must be a file), its format told by the
training log's first bytes, and its source made by that format."""
import os

from log.cli.errors import LogError
from log.cli.sources import formats
from log.cli.sources.tables import TEST, TRAIN


def check_files(train_log, test_log):
    """Both logs named must be there: a test log that is not is an error, not silence."""
    for path, role in ((train_log, TRAIN.kind), (test_log, TEST.kind)):
        if path and not os.path.isfile(path):
            reason = 'no such file' if not os.path.exists(path) else 'not a file'
            raise LogError(path, '%s (the %s)' % (reason, role))


def names_refused(train_log):
    return LogError(train_log, 'a table, not a raw log: --name is for the outputs of a raw log')


def open_run(train_log, test_log='', names=None, year=None, forced=None, step=None):
    """The run's source, after checking that its logs are there. names maps a log's printed
    output names to table columns; year is the year of its first record where its stamps
    print none; forced is the format --format names, step the key --step names."""
    form = os.path.isdir(train_log) and formats.directory_format(train_log)
    if form:
        if names and not form.MAPS_NAMES:
            raise LogError(train_log, 'a run of %ss: --name is for the outputs of a raw log'
                           % form.NAME)
        return form.open_run(train_log, test_log, names, year, b'')
    check_files(train_log, '')
    head = formats.head_of(train_log)
    form = formats.format_of(train_log, head, forced)
    if names and not form.MAPS_NAMES:
        raise names_refused(train_log)
    takes_step = getattr(form, 'TAKES_STEP', False)
    if step and not takes_step:
        raise LogError(train_log, 'a %s: --step KEY is for JSON-lines logs and metrics CSVs'
                       % form.NAME)
    if test_log and form.TAKES_TEST_LOG:
        check_files('', test_log)
    return form.open_run(train_log, test_log, names, year, head or b'',
                         **({'step': step} if takes_step else {}))
