"""The `trendchart` console script's entry point. Ctrl-C and SIGTERM are noted from its first
instruction on, while the command line is still being imported, and acted on once the
command line's own handlers take over: one line and the exit status, as `python -m log`.
Imported by the script alone (importing it sets those two handlers)."""
import signal

EARLY = []

for _number in (signal.SIGINT, signal.SIGTERM):
    signal.signal(_number, lambda signum, frame: EARLY.append(signum))


def console_main():
    """The `trendchart` console script."""
    from log import __main__ as program
    from log.cli.errors import PROGRAM
    return program.main(prog=PROGRAM, program=True, noted=EARLY)
