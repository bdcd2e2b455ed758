"""Charts a training run from its logs and saves the chart beside the training log.

    python -m log TRAIN_LOG [TEST_LOG] [--scale N] [--no-show]
        the module's chart (log.trendchart.show_logs), as callers know it
    python -m log TRAIN_LOG [TEST_LOG] [--smooth W] [--logy] [--output PATH] [--size WxH]
                  [--dpi N] [--watch [--interval S]] [--scale N] [--no-show]
    python -m log RAW_LOG [--name PRINTED=COLUMN ...] [the options above]
        the run chart (log/runchart.py), which can also follow a run as it is written; a
        raw solver log (told by its content) is also written out as its two tables
"""
import argparse
import os
import sys
import traceback

PROGRAM = 'trendchart'
SOURCE_FILE = 'log\\trendchart'
TEST_READER = 'log.trendchart.get_test_data'

LOGS_HELP = '''what the logs must hold:
  TRAIN_LOG  a comma-separated training log: a caption line naming the columns, such as
             NumIters,Seconds,LearningRate,bbox_loss,cls_loss,rpn_cls_loss,rpn_loss_bbox
             then one record per line with these 7 fields:
             iters,tm,lr,bbox_loss,cls_loss,rpn_cls_loss,rpn_loss_bbox
  TEST_LOG   a comma-separated test log: a caption line such as
             NumIters,Seconds,LearningRate,accuracy,loss
             then one record per line with these 5 fields: iters,tm,lr,accuracy,loss
  RAW_LOG    instead of the two: the solver's own log as the training script prints it
             (told by its content); its two tables are written beside it as
             RAW_LOG.train.csv and RAW_LOG.test.csv, and it is drawn as the run chart.
  The caption names the loss and accuracy columns as above (the first three names are
  free). iters and the loss and accuracy cells are numbers; in the run chart an empty
  cell or nan is a gap, and inf and -inf are marked at the panel's edge. tm and lr are
  not used. A last line without its line end is still being written: it is drawn only
  once it is a whole record (with --watch, once its line end is there).

the run chart is drawn for a raw log, and for CSV logs when any of --smooth, --logy,
--output, --size, --dpi or --watch is given; otherwise the module's chart is drawn,
sampling both logs every N-th record.

exit status:
  0    the chart was saved (with --watch: ended by Ctrl-C or by closing the window)
  1    a log or the image failed: one line on standard error names it and says why
  2    the command line itself is wrong (usage on standard error)
  130  interrupted by Ctrl-C outside --watch'''


def checked(convert, fits, wanted):
    """An argparse type: the text converted, and accepted when the value fits."""
    def check(text):
        try:
            value = convert(text)
        except ValueError:
            value = None
        if value is None or not fits(value):
            raise argparse.ArgumentTypeError('%r is not %s' % (text, wanted))
        return value
    return check


positive_int = checked(int, lambda value: value >= 1, 'a positive integer')
positive_float = checked(float, lambda value: 0 < value < float('inf'), 'a positive number')
smoothing_weight = checked(float, lambda value: 0 <= value < 1,
                           'a weight from 0 up to (not including) 1')


def figure_size(text):
    try:
        width, height = [positive_float(part) for part in text.lower().split('x')]
    except (ValueError, argparse.ArgumentTypeError):
        raise argparse.ArgumentTypeError('%r is not WIDTHxHEIGHT in inches, such as 10x7'
                                         % text)
    return width, height


def image_path_option(text):
    from log import runchart
    if runchart.image_format(text) is None:
        raise argparse.ArgumentTypeError(
            '%r: the extension gives the format: .png, .jpg, .jpeg, .svg or .pdf' % text)
    return text


def output_name(text):
    printed, equals, column = text.partition('=')
    if not (printed and equals and column):
        raise argparse.ArgumentTypeError('%r is not PRINTED=COLUMN' % text)
    return printed, column


def parse_args(argv, prog='python -m log'):
    parser = argparse.ArgumentParser(
        prog=prog, epilog=LOGS_HELP, formatter_class=argparse.RawDescriptionHelpFormatter,
        description='Show the loss and accuracy curves of a training run and '
                    'save them as TRAIN_LOG.jpg beside the training log.')
    parser.add_argument('train_log', metavar='TRAIN_LOG', help='the training log')
    parser.add_argument('test_log', metavar='TEST_LOG', nargs='?', default='',
                        help='the test log; without it the chart has no test values')
    parser.add_argument('--scale', type=positive_int, default=None, metavar='N',
                        help='draw every N-th record (default: 10 in the module\'s chart; '
                             'the run chart draws every training record, and always the '
                             'last one and every test record)')
    parser.add_argument('--no-show', action='store_true',
                        help='open no window, only write the image')
    parser.add_argument('--name', type=output_name, action='append', default=[],
                        metavar='PRINTED=COLUMN',
                        help='a raw log\'s output PRINTED fills the table column COLUMN '
                             '(loss_bbox and loss_cls fill bbox_loss and cls_loss anyway)')
    run = parser.add_argument_group('the run chart')
    run.add_argument('--smooth', type=smoothing_weight, metavar='W',
                     help='draw the debiased exponential moving average with weight W '
                          '(0 <= W < 1) over the faint raw curve')
    run.add_argument('--logy', action='store_true', help='a logarithmic loss axis')
    run.add_argument('--output', type=image_path_option, metavar='PATH',
                     help='the image to write instead of TRAIN_LOG.jpg; its extension '
                          '(.png, .jpg, .svg, .pdf) gives the format')
    run.add_argument('--size', type=figure_size, metavar='WxH',
                     help='the figure size in inches (default 10x7)')
    run.add_argument('--dpi', type=positive_int, metavar='N',
                     help='dots per inch of the image (default 100)')
    run.add_argument('--watch', action='store_true',
                     help='follow the logs: redraw whenever they grow, until Ctrl-C '
                          '(or the window is closed); --no-show rewrites the image at '
                          'each redraw')
    run.add_argument('--interval', type=positive_float, metavar='S',
                     help='with --watch: seconds between two reads (default 2)')
    args = parser.parse_args(argv)
    if args.interval is not None and not args.watch:
        parser.error('argument --interval: only with --watch')
    args.run_chart = any(value not in (None, False) for value in (
        args.smooth, args.logy, args.output, args.size, args.dpi, args.watch))
    return args


def image_path(train_log):
    # The report's own rule: the training log's name plus ".jpg", in its directory.
    log_dir, log_name = os.path.split(train_log)
    return os.path.join(log_dir, log_name + '.jpg')


def failed_log(args, tb):
    """The log a failure concerns: the test log when its reader raised."""
    entries = [name for filename, _, name, _ in traceback.extract_tb(tb)
               if filename == SOURCE_FILE]
    return args.test_log if TEST_READER in entries else args.train_log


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
    from log import runchart
    try:
        runchart.check_files(args.train_log, '')
        if args.name:
            raise runchart.names_refused(args.train_log)  # a raw log has gone to run_chart
        runchart.check_files('', args.test_log)
        runchart.check_layout(args.train_log, runchart.TRAIN)
        if args.test_log:
            runchart.check_layout(args.test_log, runchart.TEST)
    except runchart.LogError as error:
        return refused(error)
    try:
        load(args.no_show)
        from log import trendchart
    except Exception as error:
        return load_failed(error)
    try:
        trendchart.show_logs(args.train_log, args.test_log,
                             10 if args.scale is None else args.scale)
    except Exception as error:
        return fail(failed_log(args, sys.exc_info()[2]), error)
    print(image_path(args.train_log))
    return 0


def run_chart(args):
    from log import runchart
    try:
        load(args.no_show)
    except Exception as error:
        return load_failed(error)
    options = runchart.Options(scale=args.scale or 1, smooth=args.smooth, logy=args.logy,
                               size=args.size or (10.0, 7.0), dpi=args.dpi or 100)
    output = args.output or image_path(args.train_log)
    try:
        run = runchart.open_run(args.train_log, args.test_log, dict(args.name))
        options.title = runchart.title_of([args.train_log, args.test_log], options)
        if args.watch:
            runchart.watch(run, output, options, show=not args.no_show,
                           interval=args.interval or 2.0)
            write_tables(run, args)  # as the run stood at its last read
        else:
            runchart.chart(run, output, options, show=not args.no_show,
                           on_read=lambda: write_tables(run, args))
    except runchart.LogError as error:
        return refused(error)
    except Exception as error:
        return fail(args.train_log, error)
    return 0


def write_tables(run, args):
    """A raw log's two tables as the run has read them, written beside it and named on
    standard output."""
    from log import rawcsv, runchart
    if isinstance(run.train_source, runchart.RawLog):
        run.train_source.check_started()
        tables = rawcsv.write_tables(run.train_source.reader, args.train_log)
        print(tables.train)
        print(tables.test)
        sys.stdout.flush()


def main(argv=None, prog='python -m log'):
    args = parse_args(sys.argv[1:] if argv is None else argv, prog)
    try:
        if not args.run_chart:
            from log import runchart
            try:
                args.run_chart = os.path.isfile(args.train_log) and runchart.is_raw(
                    args.train_log)
            except runchart.LogError as error:
                return refused(error)
        return run_chart(args) if args.run_chart else module_chart(args)
    except KeyboardInterrupt:
        sys.stderr.write('%s: interrupted\n' % PROGRAM)
        return 130


def console_main():
    """The `trendchart` console script."""
    return main(prog=PROGRAM)


if __name__ == '__main__':
    sys.exit(main())
