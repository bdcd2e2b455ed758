"""The one kind of failure that the command line reports as it is: a log or an image that
cannot be charted, said in one line that names it."""

PROGRAM = 'trendchart'  # the console script's name, as every line it says starts
COMMAND = 'python -m log'  # the name its usage gives when run as a module


class LogError(Exception):
    """A log that cannot be charted: one line, naming the log."""

    def __init__(self, path, reason):
        Exception.__init__(self, '%s: %s' % (path, reason))
        self.path = path


def os_reason(error):
    return error.strerror or str(error)
