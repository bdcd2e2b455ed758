"""The command line's paths, and how it fails: the run chart (drawn here, once, with --watch,
as --summary, or served), and the module's chart on request (log.trendchart.show_logs, as
callers know it); every failure one line on standard error that names the log, and an exit
status.

    python -m log LOG ... [--smooth W] [--logy] [--output PATH] [--size WxH] [--dpi N]
                  [--watch [--interval S]] [--scale N] [--no-show] [--label TEXT ...]
                  [--kind NAME=KIND ...] [--x AXIS] [--summary [--json] [--sort NAME]]
                  [--tables DIR]
        the run chart of every run named (each a log of any format, TRAIN_LOG+TEST_LOG, or
        a folder of runs, see log/cli/runs.py), which can also follow runs as they are
        written
    python -m log TRAIN_LOG [TEST_LOG] --module-chart [--scale N] [--no-show]
        the module's chart
"""
import os
import sys

from log import schemas
from log.cli.render import chart, scales, titles
from log.cli.render.smoothing import DEFAULT_WEIGHT
from log.cli.sources import csv_log
from log.cli import folder, runs
from log.cli.sources import opening as sources
from log.cli.live import waiting
from log.cli.model.run import Run, counted
from log.cli.errors import COMMAND, PROGRAM, LogError, os_reason
from log.cli.files import is_link_loop, same_file, save_atomically
from log.cli.options import MODULE_SCALE, parse_args, unused_by_the_page
from log.cli.sources.tables import TEST, TRAIN
from log.cli.live.watch import INTERVAL, Pending, monotonic, watch


def image_of(args):
    """The image the chart is written to: --output, else beside the first training log, or
    into the folder named first."""
    if args.output:
        return args.output
    if os.path.isdir(args.logs[0]) and not args.module_chart:
        return folder.image_in(args.logs[0])
    return schemas.image_path(args.train_log)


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
        if not sources.formats.format_of(args.train_log).TAKES_TEST_LOG:
            raise LogError(args.train_log, 'not a table: the module\'s chart draws a training '
                                           'table and its test table')
        if args.name:
            raise sources.names_refused(args.train_log)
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
    print(image_of(args))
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
    if args.summary:
        return summary_of(args, specs)
    try:
        load(args.no_show)
    except Exception as error:
        return load_failed(error)
    options = chart.Options(scale=args.scale or 1, smooth=smoothing(args.smooth),
                            logy=args.logy, size=args.size or chart.SIZE,
                            dpi=args.dpi or chart.DPI, x=args.x, ylim=dict(args.ylim),
                            stages=args.stages or 'after', panels=args.panels or 'kind',
                            series=args.series, highlight=args.highlight)
    output = image_of(args)
    # A watch waits for a log that is not there yet, or does not yet show what it is.
    waited = [spec for spec in specs if args.watch and waiting.first_pending(
        [spec.train_log, spec.test_log])]
    run_set, failed, later = open_runs(args, specs, waited, args.searches)
    if run_set is None:
        return 1
    warn_unhighlighted(args, [view.label for view in run_set.views] + [
        label for _, label in later])
    if len(specs) == 1 and not args.label:
        options.title = titles.title_of([specs[0].train_log, specs[0].test_log], options)
    else:
        options.title = titles.title_text([view.label for view in run_set.views], options)
    try:
        if args.watch:
            watch(run_set, output, options, show=not args.no_show,
                  interval=args.interval or INTERVAL,
                  pending=Pending(later, lambda spec, label: open_view(
                      args, specs, spec, label, [view.source for view in run_set.views]),
                      [found_later(search) for search in args.searches],
                      [search.folder for search in args.searches]))
            run_set.finish()  # a run that never gave a record is said at the end
            write_tables(args.tables, run_set.write_tables)  # as the runs stood at the end
            warn_unprinted(args, run_set.views)
            warn_undrawn(args, options)
        else:
            chart_once(run_set, output, options, show=not args.no_show,
                       on_read=lambda view: run_set.tables_written(
                           lambda: write_tables(args.tables, view.source.write_tables)),
                       on_finish=lambda: (warn_unread(run_set.views),
                                          warn_unprinted(args, run_set.views)),
                       on_drawn=lambda: warn_undrawn(args, options))
    except runs.NoRunLeft:
        return 1
    except scales.UnusableLimit as error:
        args.usage_error(str(error))
    except LogError as error:
        return refused(error)
    except Exception as error:
        return fail(specs[0].train_log, error)
    return 1 if failed or run_set.failed else 0


def warn_unhighlighted(args, labels):
    """A --highlight of no run: one line each (unless a watched folder may bring it)."""
    if args.watch and args.searches:
        return
    for label in args.highlight:
        if label not in labels:
            sys.stderr.write('%s: warning: --highlight %s: no run is labelled so\n'
                             % (PROGRAM, label))


def smoothing(given):
    """The chart's weight: the default unless --smooth says; None (raw values alone) for 0."""
    if given is None:
        return DEFAULT_WEIGHT
    return given or None


def open_runs(args, specs, waited=(), searches=()):
    """The runs that open, as a runs.Runs (None when none does and none is waited for, in
    a log or in a folder searched again), whether any failed (each failure one line), and
    the runs waited for (a watch's), as (spec, label), left to open later."""
    labels = runs.labels_of(specs, args.label, titles.display_name)
    views, failed, later = [], False, []
    for spec, label in zip(specs, labels):
        if spec in waited:
            later.append((spec, label))
            continue
        try:
            views.append(open_view(args, specs, spec, label, [view.source for view in views]))
        except LogError as error:
            refused(error)
            failed = True
    if not (views or later or searches):
        return None, failed, later
    return runs.Runs(views, refused, open_ended=bool(searches)), failed, later


def found_later(search, every=0.0):
    """The runs that appear in a folder searched again (every that many seconds at most),
    as (spec, label) each."""
    last = [monotonic()]

    def found():
        if monotonic() - last[0] < every:
            return []
        last[0] = monotonic()
        return [(runs.Spec(f.train_log, f.test_log, f.label), f.label) for f in search.look()]
    return found


def searched(args):
    """specs_of's search of a folder: its runs found, each file left out said in one
    line. A watch or a page searches it again for the runs that appear later."""
    def search(directory):
        again = args.watch or args.serve is not None
        found = folder.Search(directory, lambda path, reason: sys.stderr.write(
            '%s: %s: %s\n' % (PROGRAM, path, reason)), final=not again)
        if again:
            args.searches.append(found)
        return found.look()
    return search


def open_view(args, specs, spec, label, opened=()):
    """One run opened, its tables apart from those of the runs opened before it. A
    mapping --name is for raw logs: with several runs, a table run does without it."""
    names = dict(args.name)
    mapped = names if len(specs) == 1 or runs.not_a_table(spec.train_log, args.format) \
        else None
    source = sources.open_run(spec.train_log, spec.test_log, mapped, year=args.year,
                              forced=args.format, step=args.step)
    runs.check_tables_apart(source, list(opened), args.tables)
    drawn_on = args.x if args.serve is None else None  # the page has its own x switch
    if drawn_on == 'wall' and not source.facts().wall_clock:
        raise LogError(spec.train_log, 'its records have no date and time: --x wall is for '
                                       'logs that print them')
    if drawn_on == 'hours' and not getattr(source, 'timed', True):
        raise LogError(spec.train_log, 'its records have no times: --x hours is for logs '
                                       'that print them')
    return Run(label, source, dict(args.kind))


def warn_unread(views):
    """A run whose logs held lines that could not be read as records: one line each, as
    the watch line and --summary say it."""
    for view in views:
        if view.unread_lines():
            sys.stderr.write('%s: warning: %s: %s\n' % (PROGRAM, view.path, view.skipped()))


def warn_unprinted(args, views):
    """A --name or --kind for a series that no run prints: one line each, not silence."""
    for option, pairs, raw_only in (('--name', args.name, True), ('--kind', args.kind, False)):
        for name, value in runs.unprinted(pairs, views, raw_only):
            sys.stderr.write('%s: warning: %s %s=%s: no log prints %s\n'
                             % (PROGRAM, option, name, value, name))


def warn_undrawn(args, options):
    """A --ylim for a panel that no run has: one line, as for --kind."""
    for panel, limit in args.ylim:
        if panel is not None and panel not in options.drawn_panel_names:
            sys.stderr.write('%s: warning: --ylim %s: no run has a panel %s\n'
                             % (PROGRAM, scales.as_text(panel, limit), panel))


def chart_once(run_set, output, options, show, on_read, on_finish, on_drawn):
    """Draws the runs once, saves the chart, then shows it when asked. on_read(view) is
    called for each run once it has been read, before it is checked for records;
    on_finish() once every run is, on_drawn() once the chart is."""
    run_set.read(final=True)
    run_set.finish(on_read)
    on_finish()
    fig = chart.new_figure(options, window=show)
    try:
        chart.draw(fig, run_set.tables(), options)
    except ValueError as error:
        raise LogError(run_set.views[0].path, str(error))
    on_drawn()
    save_atomically(fig, output)
    sys.stdout.write(output + '\n')
    sys.stdout.flush()
    if show:
        import matplotlib.pyplot as plt
        plt.show()


def write_tables(directory, written_into):
    """With --tables DIR: the tables as read, written into DIR (made when it is missing) by
    written_into(DIR), and named on standard output. Nothing is written unless asked."""
    if directory is None:
        return
    make_directory(directory)
    for path in written_into(directory):
        print(path)
    sys.stdout.flush()


def make_directory(directory):
    try:
        os.makedirs(directory)
    except EnvironmentError as error:
        if not os.path.isdir(directory):
            raise LogError(directory, 'cannot make the directory for --tables: %s'
                           % os_reason(error))


def warn(error):
    sys.stderr.write('%s: warning: %s\n' % (PROGRAM, one_line(error)))
    sys.stderr.flush()


def summary_of(args, specs):
    """--summary: every run read to its end, then printed, as text or JSON lines."""
    from log.cli import summary
    run_set, failed, _ = open_runs(args, specs)
    if run_set is None:
        return 1
    try:
        run_set.read(final=True)
        run_set.finish()
        write_tables(args.tables, run_set.write_tables)
        warn_unprinted(args, run_set.views)
        views = run_set.views
        if args.sort is not None:
            views, ranked = summary.sorted_runs(views, args.sort)
            if not ranked:
                sys.stderr.write('%s: warning: --sort %s: no run has a best value of it\n'
                                 % (PROGRAM, args.sort))
        sys.stdout.write((summary.json_lines if args.json else summary.text)(views))
    except runs.NoRunLeft:
        return 1
    except LogError as error:
        return refused(error)
    return 1 if failed or run_set.failed else 0


def serve_runs(args, specs):
    """--serve: the runs followed in a browser (log/web/), until Ctrl-C."""
    if sys.version_info[0] < 3:
        sys.stderr.write('%s: --serve needs Python 3 (this is Python %d.%d)\n'
                         % ((PROGRAM,) + tuple(sys.version_info[:2])))
        return 2
    from log.web import serve
    unused = unused_by_the_page(args)
    if unused:
        sys.stderr.write('%s: warning: %s: not used by --serve (the page sets the view by its '
                         'own switches)\n' % (PROGRAM, ', '.join(unused)))
    run_set, failed, _ = open_runs(args, specs, searches=args.searches)
    if run_set is None:
        return 1
    # The page is polled often; a search of a large folder is not made as often.
    later = [found_later(search, INTERVAL) for search in args.searches]

    def found():
        """The runs that appeared in the folders, opened; one that fails is one line."""
        opened = []
        for spec, label in [pair for look in later for pair in look()]:
            try:
                opened.append(open_view(args, specs, spec, label))
            except LogError as error:
                refused(error)
        return opened
    try:
        return serve.serve(run_set.views, args.serve, poll=args.interval or serve.POLL,
                           found=found if later else None)
    except LogError as error:
        return refused(error)


def main(argv=None, prog=COMMAND):
    args = parse_args(sys.argv[1:] if argv is None else argv, prog)
    try:
        args.searches = []
        # The module's chart takes files alone: a directory there is no log.
        specs = runs.specs_of(args.logs, None if args.module_chart else searched(args),
                              args.format)
        if not specs and not args.searches:
            sys.stderr.write('%s: %s: no log found there\n' % (PROGRAM, ', '.join(
                path for path in args.logs if os.path.isdir(path))))
            return 1
        for spec in specs:
            if not spec.train_log:
                args.usage_error('a run needs its training log: %r' % (
                    runs.JOIN + spec.test_log))
        if len(args.label) > len(specs):
            args.usage_error('argument --label: given %d times for %s' % (
                len(args.label), counted(len(specs), 'run')))
        args.train_log, args.test_log = (specs[0].train_log, specs[0].test_log) if specs \
            else (args.logs[0], '')
        if args.serve is not None:
            return serve_runs(args, specs)
        image = image_of(args)
        if is_link_loop(image):
            sys.stderr.write('%s: %s: a symlink loop, not a file to write the image to: give '
                             'another --output\n' % (PROGRAM, image))
            return 2
        for log in [path for spec in specs for path in (spec.train_log, spec.test_log)]:
            if log and same_file(image, log):
                args.usage_error('the image %s would overwrite the log %s: give another '
                                 '--output' % (image, log))
        if args.module_chart:
            if len(specs) > 1:
                args.usage_error('argument --module-chart: one run of tables, '
                                 'TRAIN_LOG [TEST_LOG]')
            return module_chart(args)
        return run_chart(args, specs)
    except KeyboardInterrupt:
        if args.watch:
            return 0  # Ctrl-C or SIGTERM is how a watch ends, whenever it comes
        raise
