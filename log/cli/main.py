"""The command line's two paths, and how it fails: the module's chart (log.trendchart.
show_logs, as callers know it) and the run chart (drawn here, once or with --watch); every
failure one line on standard error that names the log, and an exit status.

    python -m log TRAIN_LOG [TEST_LOG] [--scale N] [--no-show]
        the module's chart
    python -m log TRAIN_LOG [TEST_LOG] [--smooth W] [--logy] [--output PATH] [--size WxH]
                  [--dpi N] [--watch [--interval S]] [--scale N] [--no-show]
    python -m log RAW_LOG [--name PRINTED=COLUMN ...] [the options above]
        the run chart, which can also follow a run as it is written; a raw solver log (told
        by its content) is also written out as its two tables
"""
import os
import sys

from log import schemas
from log.cli import chart, csv_log, raw_log, sources
from log.cli.errors import PROGRAM, LogError
from log.cli.files import save_atomically
from log.cli.options import MODULE_SCALE, parse_args
from log.cli.tables import TEST, TRAIN
from log.cli.watch import INTERVAL, watch


def one_line(error):
    try:
        text = str(error)
    except UnicodeError:
        text = unicode(error).encode('ascii', 'backslashreplace')  # noqa: F821 (2.7 only)
    # Parser messages may span lines; the user gets exactly one.
    return ' '.join(text.split())


def refused(error):
    """A log (or image) the command line itself refused: its one line names it."""
    sys.stderr.write('%s: %s\n' % (PROGRAM, one_line(error)))
    return 1


def fail(what, error):
    sys.stderr.write('%s: %s: %s: %s\n' % (PROGRAM, what, type(error).__name__,
                                           one_line(error)))
    return 1


def load(no_show):
    """matplotlib with the back end chosen. Errors here are reported like any other: under
    an ASCII locale matplotlib cannot even start in a directory with a non-ASCII name."""
    import matplotlib
    if no_show:
        # Must come before pyplot is imported, and the extension imports it.
        matplotlib.use('Agg')


def load_failed(error):
    hint = ''
    if isinstance(error, UnicodeError):
        hint = ' (a path that is not ASCII under this locale: set LANG to a UTF-8 locale)'
    sys.stderr.write('%s: cannot load the report: %s: %s%s\n'
                     % (PROGRAM, type(error).__name__, one_line(error), hint))
    return 1


def module_chart(args):
    try:
        sources.check_files(args.train_log, '')
        if args.name:
            raise sources.names_refused(args.train_log)  # a raw log has gone to run_chart
        sources.check_files('', args.test_log)
        csv_log.check_layout(args.train_log, TRAIN)
        if args.test_log:
            csv_log.check_layout(args.test_log, TEST)
    except LogError as error:
        return refused(error)
    try:
        load(args.no_show)
        from log import trendchart
    except Exception as error:
        return load_failed(error)
    failed = show_logs(trendchart, args.train_log, args.test_log,
                       MODULE_SCALE if args.scale is None else args.scale)
    if failed is not None:
        return fail(*failed)
    print(schemas.image_path(args.train_log))
    return 0


def show_logs(trendchart, train_log, test_log, scale):
    """trendchart.show_logs(train_log, test_log, scale); None, or what failed: (the log it
    concerns, the error). That is the test log when the module's test reader raised, and
    the training log otherwise (its reader, the drawing or the image). show_logs looks its
    readers up in the module's namespace at each call, so the test reader there is wrapped
    for this one call to note its failure: the module reads each log once, in its order."""
    reader = trendchart.get_test_data
    raised = []

    def get_test_data(log_file, scale):
        try:
            return reader(log_file, scale)
        except Exception:
            raised.append(log_file)
            raise

    trendchart.get_test_data = get_test_data
    try:
        trendchart.show_logs(train_log, test_log, scale)
    except Exception as error:
        return (test_log if raised else train_log), error
    finally:
        trendchart.get_test_data = reader
    return None


def run_chart(args):
    try:
        load(args.no_show)
    except Exception as error:
        return load_failed(error)
    options = chart.Options(scale=args.scale or 1, smooth=args.smooth, logy=args.logy,
                            size=args.size or chart.SIZE, dpi=args.dpi or chart.DPI)
    output = args.output or schemas.image_path(args.train_log)
    try:
        run = sources.open_run(args.train_log, args.test_log, dict(args.name), args.tables)
        options.title = chart.title_of([args.train_log, args.test_log], options)
        if args.watch:
            watch(run, output, options, show=not args.no_show,
                  interval=args.interval or INTERVAL)
            write_tables(run)  # as the run stood at its last read
        else:
            chart_once(run, output, options, show=not args.no_show,
                       on_read=lambda: write_tables(run))
    except LogError as error:
        return refused(error)
    except Exception as error:
        return fail(args.train_log, error)
    return 0


def chart_once(run, output, options, show, on_read):
    """Draws the run once, saves it, then shows it when asked. on_read() is called once the
    logs have been read, before they are checked for records."""
    run.read(final=True)
    on_read()
    train, test = run.finish()
    fig = chart.new_figure(options)
    try:
        chart.draw(fig, train, test, options)
    except ValueError as error:
        raise LogError(run.train_source.path, str(error))
    save_atomically(fig, output)
    sys.stdout.write(output + '\n')
    sys.stdout.flush()
    if show:
        import matplotlib.pyplot as plt
        plt.show()


def write_tables(run):
    """The tables that only the logs hold (a raw log's), written beside them as the run has
    read them, and named on standard output; a warning line for those that cannot be."""
    for path in run.write_tables(warn):
        print(path)
    sys.stdout.flush()


def warn(error):
    sys.stderr.write('%s: warning: %s\n' % (PROGRAM, one_line(error)))
    sys.stderr.flush()


def main(argv=None, prog='python -m log'):
    args = parse_args(sys.argv[1:] if argv is None else argv, prog)
    try:
        if not args.run_chart:
            try:
                args.run_chart = os.path.isfile(args.train_log) and raw_log.is_raw(
                    args.train_log)
            except LogError as error:
                return refused(error)
        return run_chart(args) if args.run_chart else module_chart(args)
    except KeyboardInterrupt:
        if args.watch:
            return 0  # Ctrl-C or SIGTERM is how a watch ends, whenever it comes
        raise
