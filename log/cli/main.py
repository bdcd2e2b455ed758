"""The command line's two paths, and how it fails: the module's chart (log.trendchart.
show_logs, as callers know it) and the run chart (drawn here, once or with --watch); every
failure one line on standard error that names the log, and an exit status.

    python -m log TRAIN_LOG [TEST_LOG] [--scale N] [--no-show]
        the module's chart
    python -m log TRAIN_LOG [TEST_LOG] [--smooth W] [--logy] [--output PATH] [--size WxH]
                  [--dpi N] [--watch [--interval S]] [--scale N] [--no-show]
    python -m log RAW_LOG [--name PRINTED=COLUMN ...] [the options above]
    python -m log RUN RUN ... [--label TEXT ...] [--kind NAME=KIND ...] [--x AXIS]
                  [--summary] [the options above]
        the run chart, which can also follow runs as they are written; a raw solver log
        (told by its content) is also written out as its two tables; several runs (each
        a RAW_LOG or TRAIN_LOG+TEST_LOG, see log/cli/runs.py) share one chart
"""
import os
import sys

from log import schemas
from log.cli.render import chart
from log.cli.sources import csv_log
from log.cli.sources import raw_log
from log.cli import runs
from log.cli.sources import opening as sources
from log.cli import summary
from log.cli.live import waiting
from log.cli.errors import PROGRAM, LogError
from log.cli.files import same_file, save_atomically
from log.cli.options import MODULE_SCALE, parse_args
from log.cli.sources.tables import TEST, TRAIN
from log.cli.live.watch import INTERVAL, Pending, watch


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


def run_chart(args, specs):
    try:
        load(args.no_show)
    except Exception as error:
        return load_failed(error)
    options = chart.Options(scale=args.scale or 1, smooth=args.smooth, logy=args.logy,
                            size=args.size or chart.SIZE, dpi=args.dpi or chart.DPI, x=args.x,
                            ylim=dict(args.ylim), stages=args.stages or 'after')
    output = args.output or schemas.image_path(specs[0].train_log)
    # A watch waits for a log that is not there yet, or does not yet show what it is.
    waited = [spec for spec in specs if args.watch and waiting.first_pending(
        [spec.train_log, spec.test_log])]
    run_set, failed, later = open_runs(args, specs, waited)
    if run_set is None:
        return 1
    if len(specs) == 1 and not args.label:
        options.title = chart.title_of([specs[0].train_log, specs[0].test_log], options)
    else:
        options.title = chart.title_text([view.label for view in run_set.views], options)
    try:
        if args.summary:
            run_set.read(final=True)
            run_set.finish()
            warn_unprinted(args, run_set.views)
            sys.stdout.write(summary.text(run_set.views))
        elif args.watch:
            watch(run_set, output, options, show=not args.no_show,
                  interval=args.interval or INTERVAL,
                  pending=Pending(later, lambda spec, label: open_view(
                      args, specs, spec, label, [view.run for view in run_set.views])))
            write_tables(run_set)  # as the runs stood at their last read
            warn_unprinted(args, run_set.views)
        else:
            chart_once(run_set, output, options, show=not args.no_show,
                       on_read=lambda view: write_tables(view.run),
                       on_finish=lambda: warn_unprinted(args, run_set.views))
    except runs.NoRunLeft:
        return 1
    except LogError as error:
        return refused(error)
    except Exception as error:
        return fail(specs[0].train_log, error)
    return 1 if failed or run_set.failed else 0


def open_runs(args, specs, waited=()):
    """The runs that open, as a runs.Runs (None when none does and none is waited for),
    whether any failed (each failure one line), and the runs waited for (a watch's), as
    (spec, label), left to open later."""
    labels = runs.labels_of(specs, args.label, chart.display_name)
    views, failed, later = [], False, []
    for spec, label in zip(specs, labels):
        if spec in waited:
            later.append((spec, label))
            continue
        try:
            views.append(open_view(args, specs, spec, label, [view.run for view in views]))
        except LogError as error:
            refused(error)
            failed = True
    return (runs.Runs(views, refused) if views or later else None), failed, later


def open_view(args, specs, spec, label, opened=()):
    """One run opened, its tables apart from those of the runs opened before it. A
    mapping --name is for raw logs: with several runs, a table run does without it."""
    names = dict(args.name)
    mapped = names if len(specs) == 1 or runs.not_a_table(spec.train_log) else None
    run = sources.open_run(spec.train_log, spec.test_log, mapped, year=args.year,
                           tables_dir=args.tables)
    runs.check_tables_apart(run, list(opened))
    view = runs.RunView(label, run, dict(args.kind))
    if args.x == 'wall' and not view.is_raw():
        raise LogError(spec.train_log, 'a table has no date and time of its records: '
                                       '--x wall is for raw logs')
    return view


def warn_unprinted(args, views):
    """A --name or --kind for a series that no run prints: one line each, not silence."""
    for option, pairs, raw_only in (('--name', args.name, True), ('--kind', args.kind, False)):
        for name, value in runs.unprinted(pairs, views, raw_only):
            sys.stderr.write('%s: warning: %s %s=%s: no log prints %s\n'
                             % (PROGRAM, option, name, value, name))


def chart_once(run_set, output, options, show, on_read, on_finish):
    """Draws the runs once, saves the chart, then shows it when asked. on_read(view) is
    called for each run once it has been read, before it is checked for records;
    on_finish() once every run is."""
    run_set.read(final=True)
    run_set.finish(on_read)
    on_finish()
    fig = chart.new_figure(options)
    try:
        chart.draw(fig, run_set.tables(), options)
    except ValueError as error:
        raise LogError(run_set.views[0].path, str(error))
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


def serve_runs(args, specs):
    """--serve: the runs followed in a browser (log/web/), until Ctrl-C."""
    if sys.version_info[0] < 3:
        sys.stderr.write('%s: --serve needs Python 3 (this is Python %d.%d)\n'
                         % ((PROGRAM,) + tuple(sys.version_info[:2])))
        return 2
    from log.web import serve
    run_set, failed, _ = open_runs(args, specs)
    if run_set is None:
        return 1
    try:
        return serve.serve(run_set.views, args.serve, poll=args.interval or serve.POLL)
    except LogError as error:
        return refused(error)


def main(argv=None, prog='python -m log'):
    args = parse_args(sys.argv[1:] if argv is None else argv, prog)
    try:
        specs = runs.specs_of(args.logs)
        for spec in specs:
            if not spec.train_log:
                args.usage_error('a run needs its training log: %r' % (
                    runs.JOIN + spec.test_log))
        if len(args.label) > len(specs):
            args.usage_error('argument --label: given %d times for %s' % (
                len(args.label), runs.counted(len(specs), 'run')))
        args.train_log, args.test_log = specs[0].train_log, specs[0].test_log
        if args.serve is not None:
            return serve_runs(args, specs)
        image = args.output or schemas.image_path(args.train_log)
        for log in [path for spec in specs for path in (spec.train_log, spec.test_log)]:
            if log and same_file(image, log):
                args.usage_error('the image %s would overwrite the log %s: give another '
                                 '--output' % (image, log))
        if len(specs) > 1:
            args.run_chart = True
        elif not args.run_chart:
            try:
                args.run_chart = os.path.isfile(args.train_log) and raw_log.is_raw(
                    args.train_log)
            except LogError as error:
                return refused(error)
        return run_chart(args, specs) if args.run_chart else module_chart(args)
    except KeyboardInterrupt:
        if args.watch:
            return 0  # Ctrl-C or SIGTERM is how a watch ends, whenever it comes
        raise
