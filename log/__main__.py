"""`python -m log`: the command line (log/cli/main.py), and the `trendchart` console script's
entry point. Ctrl-C or SIGTERM at any moment, while the command line is still being imported
too, ends it with one line."""
import sys


def ended(interrupt):
    """The one line and the exit status of a program ended by Ctrl-C or SIGTERM."""
    from log.cli.errors import PROGRAM
    sys.stderr.write('%s: %s\n' % (PROGRAM, getattr(interrupt, 'word', 'interrupted')))
    return getattr(interrupt, 'status', 130)


try:
    from log.cli import signals
    with signals.ending_by_exception():  # SIGTERM too, while the command line is imported
        from log.cli.main import main as command_line
        from log.cli.errors import COMMAND, PROGRAM
except KeyboardInterrupt as interrupt:
    sys.exit(ended(interrupt))


def main(argv=None, prog=None):
    try:
        with signals.ending_by_exception():
            return command_line(argv, prog or COMMAND)
    except KeyboardInterrupt as interrupt:
        return ended(interrupt)


def console_main():
    """The `trendchart` console script."""
    return main(prog=PROGRAM)


if __name__ == '__main__':
    sys.exit(main())
