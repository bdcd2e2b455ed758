"""The command line's arguments: what it takes, what --help says the logs must hold, and
which of the two charts they ask for."""
import argparse
import re

from log import schemas
from log.cli.render import chart
from log.cli.model import clock
from log.cli.render import scales
from log.cli.render.smoothing import DEFAULT_WEIGHT
from log.cli.model import stages
from log.cli.model.series import BOOKKEEPING_NAMES, KINDS
from log.cli.errors import COMMAND
from log.cli.files import IMAGE_FORMATS, image_format
from log.cli.sources import event_files, formats
from log.cli.sources.steps import STEP_KEYS
from log.cli.sources.tables import TEST, TRAIN
from log.cli.version import PrintVersion
from log.cli.live.watch import INTERVAL
from log.web import POLL

IMAGE_NAME = 'TRAIN_LOG' + schemas.IMAGE_SUFFIX
# The columns that --name may fill: every table's output columns.
OUTPUT_COLUMNS = tuple(column for _, columns in schemas.TABLES
                       for column in columns[len(schemas.FIXED_COLUMNS):])
IMAGE_EXTENSIONS = ', '.join(sorted(IMAGE_FORMATS))
MODULE_SCALE = 10  # the records the module's chart samples: every 10th, unless --scale
SERVE_HOST = '127.0.0.1'  # where --serve listens unless told

LOGS_HELP = '''what the logs must hold:
  TRAIN_LOG  a comma-separated training log: a caption line naming the columns, such as
             %(train_caption)s
             then one record per line with these %(train_count)d fields:
             %(train_columns)s
  TEST_LOG   a comma-separated test log: a caption line such as
             %(test_caption)s
             then one record per line with these %(test_count)d fields: %(test_columns)s
  RAW_LOG    instead of the two: the solver's own log as the training script prints it
             (told by its content); --tables DIR writes its two tables into DIR as
             RAW_LOG%(train_file)s and RAW_LOG%(test_file)s, and every series it prints as
             RAW_LOG.series.TABLE.csv.
  EVENTS     a TensorBoard run: a directory of event files (events.out.%(events_mark)s.*, as
             SummaryWriter, Keras, Lightning and tensorboardX write them), or one such
             file: every scalar tag is a series by its name, the files merged in their
             names' order.
  JSON_LOG   a JSON-lines log, one object per line (detectron2's metrics.json,
             mmdetection's *.log.json, mmengine's scalars.json): an object with a step,
             the first it holds of
                 %(steps)s
             (or --step KEY), is a record and its every number a
             series; "mode" (train, val) puts records in tables of their own; mmdetection's
             iter, counted within each epoch, is made global by adding the epochs before
             (each as long as its largest iter); a flat object without a step (a header)
             gives the run's facts.
  METRICS_CSV  a header row naming a step column (as above), then a row per step
             (Lightning's metrics.csv, Keras' CSVLogger, YOLO's results.csv): every other
             column a series, a cell without a number (empty, NA) no value.
  Each log's first bytes tell its format; --format NAME reads every LOG in one.
  The caption names the loss and accuracy columns as above (the first three names are
  free). iters and the loss and accuracy cells are numbers; in the run chart an empty
  cell or nan is a gap, and inf and -inf are marked at the panel's edge. %(unused)s are
  not used. A last line without its line end is still being written: it is drawn only
  once it is a whole record (with --watch, once its line end is there).

runs: one or two CSV logs alone are one run, TRAIN_LOG [TEST_LOG]. Otherwise every LOG is
a run of its own: a RAW_LOG, or TRAIN_LOG+TEST_LOG (TRAIN_LOG+ for a training log alone), as
in  trendchart a.log b.log  or  trendchart a.train.csv+a.test.csv b.train.csv+b.test.csv.
A DIR is every run found under it, labelled by its path there (raw logs, a.train.csv with
a.test.csv, any other format), what is no log left out in one line; --watch and --serve
take the runs that appear there later.
A run that fails to read is one line on standard error; the others are still drawn.

series: a raw log's are what it prints, by the name printed (the solver's loss and lr, every
train and test net output); a CSV log's are its columns. A name that holds "loss" is drawn
as a loss; a trainer's own times, memory and epoch (data_time, eta_seconds, memory) as other;
any other output as a score; the learning rate in a panel of its own.

stages: where the solver starts afresh from iteration 0 (a new process, a new net), a new
stage of the run begins, named by its train net's file name; by default each stage is drawn
after the one before. A restart from a snapshot at an iteration already passed is a resume:
its records stay at their iterations, and the earlier records after it are superseded.

the run chart is drawn for every run; --module-chart draws the module's chart of one run of
tables instead, sampling both logs every N-th record.

exit status:
  0    the chart was saved (with --watch: ended by Ctrl-C or by closing the window)
  1    a log (of any run) or the image failed: one line on standard error names it and
       says why
  2    the command line itself is wrong (usage on standard error)
  130  interrupted by Ctrl-C outside --watch
  143  ended by SIGTERM outside --watch''' % dict(
    train_caption=TRAIN.caption, train_count=len(TRAIN.columns),
    train_columns=','.join(TRAIN.columns), train_file=TRAIN.file_suffix,
    test_caption=TEST.caption, test_count=len(TEST.columns),
    test_columns=','.join(TEST.columns), test_file=TEST.file_suffix,
    unused=' and '.join(schemas.UNUSED_COLUMNS), steps=', '.join(STEP_KEYS),
    events_mark=event_files.MARK)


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
calendar_year = checked(int, lambda value: 1 <= value <= 9999, 'a year from 1 to 9999')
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


def y_limit(text):
    try:
        return scales.parse(text)
    except ValueError as error:
        raise argparse.ArgumentTypeError('%r is not [PANEL=]auto, full or LO:HI (%s)'
                                         % (text, error))


def series_pattern(text):
    try:
        return re.compile(text)
    except re.error as error:
        raise argparse.ArgumentTypeError('%r is not a regular expression (%s)' % (text, error))


def image_path_option(text):
    if image_format(text) is None:
        raise argparse.ArgumentTypeError(
            '%r: the extension gives the format: %s' % (text, IMAGE_EXTENSIONS))
    return text


def output_name(text):
    # A printed name may hold '='; a column's never does.
    printed, equals, column = text.rpartition('=')
    if not (printed and equals and column):
        raise argparse.ArgumentTypeError('%r is not PRINTED=COLUMN' % text)
    if column not in OUTPUT_COLUMNS:
        raise argparse.ArgumentTypeError('%r: %s is no output column of the tables (%s)'
                                         % (text, column, ', '.join(OUTPUT_COLUMNS)))
    return printed, column


def series_kind(text):
    name, equals, kind = text.rpartition('=')
    if not (name and equals and kind in KINDS):
        raise argparse.ArgumentTypeError('%r is not NAME=%s' % (text, '|'.join(KINDS)))
    return name, kind


def serve_address(text):
    """--serve's '[HOST:]PORT' ('[V6]:PORT' too) as (host, port); 127.0.0.1 by default."""
    host, colon, port = text.rpartition(':')
    if host.startswith('[') and host.endswith(']'):
        host = host[1:-1]
    if not colon:
        host = SERVE_HOST
    if not host or not port.isdigit() or int(port) > 65535:
        raise argparse.ArgumentTypeError('%r is not [HOST:]PORT, such as 8000 or '
                                         '0.0.0.0:8000' % text)
    return host, int(port)


def make_parser(prog=COMMAND):
    """The command line's parser: every option it knows, with its help."""
    parser = argparse.ArgumentParser(
        prog=prog, epilog=LOGS_HELP, formatter_class=argparse.RawDescriptionHelpFormatter,
        description='Show the loss and accuracy curves of a training run and '
                    'save them as %s beside the training log.' % IMAGE_NAME)
    parser.add_argument('--version', action=PrintVersion)
    parser.add_argument('logs', metavar='LOG', nargs='+',
                        help='TRAIN_LOG [TEST_LOG]: one run of tables; or runs drawn on '
                             'one chart, each a RAW_LOG or TRAIN_LOG+TEST_LOG (TRAIN_LOG+ '
                             'for a training log alone)')
    parser.add_argument('--scale', type=positive_int, default=None, metavar='N',
                        help='draw every N-th record (default: %d in the module\'s chart; '
                             'the run chart draws every training record, and always the '
                             'last one and every test record)' % MODULE_SCALE)
    parser.add_argument('--no-show', action='store_true',
                        help='open no window, only write the image')
    parser.add_argument('--name', type=output_name, action='append', default=[],
                        metavar='PRINTED=COLUMN',
                        help='a raw log\'s output PRINTED fills the table column COLUMN '
                             '(loss_bbox and loss_cls fill bbox_loss and cls_loss anyway)')
    parser.add_argument('--tables', metavar='DIR',
                        help='also write a raw log\'s tables into DIR, made if missing '
                             '(nothing is written beside a log)')
    parser.add_argument('--module-chart', action='store_true',
                        help='draw the module\'s chart (log.trendchart.show_logs) of '
                             'TRAIN_LOG [TEST_LOG], exactly as a caller of the module gets it')
    run = parser.add_argument_group('the run chart')
    run.add_argument('--smooth', type=smoothing_weight, metavar='W',
                     help='draw the debiased exponential moving average with weight W '
                          '(0 <= W < 1) over the faint raw curve (default %g; 0 draws the '
                          'raw values alone)' % DEFAULT_WEIGHT)
    run.add_argument('--logy', action='store_true', help='a logarithmic loss axis')
    run.add_argument('--output', type=image_path_option, metavar='PATH',
                     help='the image to write instead of %s; its extension '
                          '(%s) gives the format' % (IMAGE_NAME, IMAGE_EXTENSIONS))
    run.add_argument('--size', type=figure_size, metavar='WxH',
                     help='the figure size in inches (default %gx%g)' % chart.SIZE)
    run.add_argument('--dpi', type=positive_int, metavar='N',
                     help='dots per inch of the image (default %d)' % chart.DPI)
    run.add_argument('--ylim', type=y_limit, action='append', default=[],
                     metavar='[PANEL=]auto|full|LO:HI',
                     help='the y range of the panel named by its kind (%s) or by the name '
                          'it is drawn under (accuracy), or of every panel: auto (the default; full for lr) fits the '
                          'bulk of the values, those outside marked at the edge; full fits '
                          'every value; LO:HI fixes it (either may be left out: that side '
                          'is auto)' % ', '.join(kind for kind, _, _, _ in chart.PANELS))
    run.add_argument('--stages', choices=stages.PLACEMENTS,
                     help='where the iteration count starts again (a new stage): after '
                          '(the default) places each stage after the one before on the '
                          'iteration axis; overlay draws it from iteration 0 again')
    run.add_argument('--watch', action='store_true',
                     help='follow the logs: redraw whenever they grow, until Ctrl-C '
                          '(or the window is closed); --no-show rewrites the image at '
                          'each redraw')
    run.add_argument('--interval', type=positive_float, metavar='S',
                     help='with --watch or --serve: seconds between two reads of the logs '
                          '(default %g with --watch, %g with --serve)' % (INTERVAL, POLL))
    run.add_argument('--label', action='append', default=[], metavar='TEXT',
                     help='the legend\'s name of the next run, in order (default: the file '
                          'stem of its log)')
    run.add_argument('--kind', type=series_kind, action='append', default=[],
                     metavar='NAME=KIND',
                     help='draw the series printed as NAME as one of %s (by default a name '
                          'that holds "loss" is a loss; one ending in %s is other, as a '
                          'trainer\'s own times, memory and epoch are; any other a score)'
                          % (', '.join(KINDS), ', '.join(BOOKKEEPING_NAMES)))
    run.add_argument('--panels', choices=chart.PANEL_MODES,
                     help='kind (the default): a panel per kind of series (loss, score, lr), '
                          'a series whose bulk spans less than a tenth of the others\' in a '
                          'panel of its own; series: a small panel per series, in a grid')
    run.add_argument('--series', type=series_pattern, action='append', default=[],
                     metavar='REGEX',
                     help='draw only the series whose name or legend text REGEX finds '
                          '(repeatable: any of them)')
    run.add_argument('--highlight', action='append', default=[], metavar='LABEL',
                     help='draw the run of this label over the others, which fade '
                          '(repeatable)')
    run.add_argument('--x', choices=clock.AXES, default='iteration',
                     help='the x axis: iterations (the default), hours since the run\'s '
                          'first record, or the wall-clock date and time (raw logs)')
    run.add_argument('--format', choices=formats.OPTION_NAMES,
                     help='read every LOG in this format, whatever its first bytes look '
                          'like (by default each log\'s start tells its format)')
    run.add_argument('--step', metavar='KEY',
                     help='the key (of a JSON-lines log) or column (of a metrics CSV) that '
                          'gives each record its step (default: the first of %s that it '
                          'holds)' % ', '.join(STEP_KEYS))
    run.add_argument('--year', type=calendar_year, metavar='Y',
                     help='the year of a raw log\'s first record, where its stamps print '
                          'none (default: the year the log last changed, or the one before '
                          'where its last record would come after that change)')
    run.add_argument('--summary', action='store_true',
                     help='draw nothing: print a line per series per stage (records, first '
                          'and last iteration, last value, best value and where) and where '
                          'each run stands')
    run.add_argument('--json', action='store_true',
                     help='with --summary: one JSON object per line, a series per stage '
                          'and then each run (with its hyperparameters as printed)')
    run.add_argument('--sort', metavar='NAME',
                     help='with --summary: the runs in the order of the best value of their '
                          'series NAME (as labelled, such as "test accuracy", or as '
                          'printed), the best first')
    run.add_argument('--serve', type=serve_address, metavar='[HOST:]PORT',
                     help='follow the runs in a browser instead: serve a live page at '
                          'http://HOST:PORT/ (HOST 127.0.0.1 unless given; any other host '
                          'needs the token printed at start) until Ctrl-C; Python 3 only')
    return parser


def parse_args(argv, prog=COMMAND):
    parser = make_parser(prog)
    args = parser.parse_args(argv)
    if args.interval is not None and not (args.watch or args.serve):
        parser.error('argument --interval: only with --watch or --serve')
    if args.summary and args.watch:
        parser.error('argument --summary: not with --watch')
    for given, option in ((args.json, '--json'), (args.sort is not None, '--sort')):
        if given and not args.summary:
            parser.error('argument %s: only with --summary' % option)
    if args.module_chart:
        given = [option for option, value in run_options(args) if value not in (
            None, False, [], 'iteration')]
        if given:
            parser.error('argument --module-chart: not with %s' % given[0])
    if args.serve is not None:
        for given, option in ((args.watch, '--watch'), (args.summary, '--summary')):
            if given:
                parser.error('argument %s: not with --serve' % option)
    args.usage_error = parser.error
    return args


def run_options(args):
    """The run chart's own options, as given."""
    return [('--' + name.replace('_', '-'), getattr(args, name)) for name in (
        'smooth', 'logy', 'output', 'size', 'dpi', 'watch', 'label', 'kind', 'x', 'summary',
        'year', 'serve', 'ylim', 'stages', 'tables', 'sort', 'panels', 'series',
        'highlight', 'format', 'step')]


# What the live page sets by its own switches and link, not from the command line.
PAGE_SETS = ('smooth', 'logy', 'output', 'size', 'dpi', 'x', 'ylim', 'stages', 'panels',
             'series', 'highlight')


def unused_by_the_page(args):
    """The run chart's options given with --serve, which the page does not take."""
    return [option for option, value in run_options(args)
            if option[2:].replace('-', '_') in PAGE_SETS
            and value not in (None, False, [], 'iteration')]
