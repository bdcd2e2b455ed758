"""`python -m log`: the command line (log/cli/main.py), and the `trendchart` console script's
entry point. Ctrl-C or SIGTERM at any moment, while the command line is still being imported
too, ends it with one line; SIGTERM from the first instruction of `python -m log`, and no
signal of a storm prints a traceback while the program ends."""
import signal

if __name__ == '__main__':
    # Ctrl-C and SIGTERM noted from the first instruction on, and acted on once the command
    # line's own handlers take over.
    EARLY = []
    for _number in (signal.SIGINT, signal.SIGTERM):
        signal.signal(_number, lambda signum, frame: EARLY.append(signum))

import sys  # noqa: E402

from log.cli import signals  # noqa: E402 (what it imports is light)


def ended(interrupt):
    """The one line and the exit status of a program ended by Ctrl-C or SIGTERM."""
    from log.cli.errors import PROGRAM
    sys.stderr.write('%s: %s\n' % (PROGRAM, getattr(interrupt, 'word', 'interrupted')))
    return getattr(interrupt, 'status', 130)


def command_line():
    """The command line's main: imported on first use, under the handlers when this is the
    program."""
    from log.cli.main import main as command_line_main
    return command_line_main


if __name__ != '__main__':
    # Imported along, as before: a caller in process may change directory before calling
    # main(), and 2.7's package paths may be relative.
    command_line()


def main(argv=None, prog=None, program=False, noted=None):
    """The command line on argv; its exit status. program: this is the process's program,
    which ends with it: the handlers of Ctrl-C and SIGTERM stay (ignoring what comes after)
    rather than being given back to handlers that would print a traceback. noted: the
    signals that came before the handlers did (by default those `python -m log` noted)."""
    if noted is None:
        noted = globals().get('EARLY', ())
    try:
        with signals.ending_by_exception(for_good=program, noted=noted):
            run = command_line()  # SIGTERM too, while it is imported
            from log.cli.errors import COMMAND
            return run(argv, prog or COMMAND)
    except KeyboardInterrupt as interrupt:
        if program:
            # the signal may have come as the handlers were being set aside: once it has been
            # raised, any other is ignored, and so this call is not cut short
            signals.ignore_for_good()
        return ended(interrupt)


def console_main():
    """The command line as the `trendchart` console script runs it (which enters through
    log/console.py, so that a signal while this is imported is noted too)."""
    from log.cli.errors import PROGRAM
    return main(prog=PROGRAM, program=True)


if __name__ == '__main__':
    sys.exit(main(program=True))
