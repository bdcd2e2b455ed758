"""Draws a run's loss report and saves it beside the training log.

    python -m log TRAIN_LOG [TEST_LOG] [--scale N] [--no-show] [--name PRINTED=COLUMN ...]
    python -m log RAW_LOG [--scale N] [--no-show] [--name PRINTED=COLUMN ...]

A raw solver log (told by its content) is first written out as its two tables beside it.
"""
import argparse
import os
import sys
import traceback

from log import rawcsv

PROGRAM = 'trendchart'
SOURCE_FILE = 'log\\trendchart'
TEST_READER = 'log.trendchart.get_test_data'


def positive_int(text):
    try:
        value = int(text)
    except ValueError:
        value = 0
    if value < 1:
        raise argparse.ArgumentTypeError('%r is not a positive integer' % text)
    return value


def output_name(text):
    printed, equals, column = text.partition('=')
    if not (printed and equals and column):
        raise argparse.ArgumentTypeError('%r is not PRINTED=COLUMN' % text)
    return printed, column


def parse_args(argv):
    parser = argparse.ArgumentParser(
        prog='python -m log',
        description='Show the loss and accuracy curves of a training run and '
                    'save them as TRAIN_LOG.jpg beside the training log.')
    parser.add_argument('train_log', metavar='TRAIN_LOG', help='the training log')
    parser.add_argument('test_log', metavar='TEST_LOG', nargs='?', default='',
                        help='the test log; without it the chart has no test panel')
    parser.add_argument('--scale', type=positive_int, default=10, metavar='N',
                        help='draw every N-th record (default 10)')
    parser.add_argument('--no-show', action='store_true',
                        help='open no window, only write the image')
    parser.add_argument('--name', type=output_name, action='append', default=[],
                        metavar='PRINTED=COLUMN',
                        help='a raw log\'s output PRINTED fills the table column COLUMN '
                             '(loss_bbox and loss_cls fill bbox_loss and cls_loss anyway)')
    return parser.parse_args(argv)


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
        text = unicode(error).encode('ascii', 'backslashreplace')
    # Parser messages may span lines; the user gets exactly one.
    return ' '.join(text.split())


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    if args.no_show:
        # Must come before pyplot is imported, and the extension imports it.
        import matplotlib
        matplotlib.use('Agg')
    try:
        from log import trendchart
    except Exception as error:
        sys.stderr.write('%s: cannot load the report: %s: %s\n'
                         % (PROGRAM, type(error).__name__, one_line(error)))
        return 1
    raw_log, tables = args.train_log, None
    try:
        if rawcsv.is_raw_log(raw_log):
            if args.test_log:
                raise rawcsv.BadLog('a raw log gives both tables: give no TEST_LOG with it')
            tables = rawcsv.write_tables(raw_log, dict(args.name))
    except Exception as error:
        reason = (one_line(error) if isinstance(error, rawcsv.BadLog)
                  else '%s: %s' % (type(error).__name__, one_line(error)))
        sys.stderr.write('%s: %s: %s\n' % (PROGRAM, raw_log, reason))
        return 1
    if tables:
        args.train_log, args.test_log = tables.train, tables.test if tables.test_rows else ''
    try:
        trendchart.show_logs(args.train_log, args.test_log, args.scale)
    except Exception as error:
        sys.stderr.write('%s: %s: %s: %s\n' % (PROGRAM, failed_log(args, sys.exc_info()[2]),
                                               type(error).__name__, one_line(error)))
        return 1
    if tables:
        print(tables.train)
        print(tables.test)
    print(image_path(args.train_log))
    return 0


if __name__ == '__main__':
    sys.exit(main())
