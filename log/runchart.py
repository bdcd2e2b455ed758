"""The run chart of the command line: a training run's logs drawn as they are, and followed
while the run appends to them.

Unlike the module's own chart (log.trendchart.show_logs, whose layout is fixed), this one
draws every record of the test log and the last record of each log, every loss column that
holds data, gaps as gaps and infinities as marks at the panel's edge. Logs are checked
against their columns first, and each fault is one line naming the log.

Plain Python for 2.7 and 3.8 on, with whatever matplotlib and numpy the interpreter has.
"""
from __future__ import division

import math
import os
import signal
import sys
import tempfile
import time

TRAIN_COLUMNS = ('iters', 'tm', 'lr', 'bbox_loss', 'cls_loss', 'rpn_cls_loss',
                 'rpn_loss_bbox')
TEST_COLUMNS = ('iters', 'tm', 'lr', 'accuracy', 'loss')
TRAIN_LOSSES = TRAIN_COLUMNS[3:]

# The image formats that --output takes, by file name extension.
IMAGE_FORMATS = {'.png': 'png', '.jpg': 'jpg', '.jpeg': 'jpg', '.svg': 'svg', '.pdf': 'pdf'}

# matplotlib's default colours, fixed per curve so a curve keeps its colour while others
# come and go (bbox and cls loss as in the module's chart, test values green).
COLOURS = {'bbox_loss': '#1f77b4', 'cls_loss': '#ff7f0e', 'rpn_cls_loss': '#d62728',
           'rpn_loss_bbox': '#9467bd', 'loss': '#2ca02c', 'accuracy': '#2ca02c'}
RAW_ALPHA = 0.25  # the raw curve behind a smoothed one


class LogError(Exception):
    """A log that cannot be charted: one line, naming the log."""

    def __init__(self, path, reason):
        Exception.__init__(self, '%s: %s' % (path, reason))
        self.path = path


class Schema(object):
    """What a log must hold: a caption line, then one record of these columns per line."""

    def __init__(self, kind, columns):
        self.kind = kind
        self.columns = columns
        self.caption = ','.join(('NumIters', 'Seconds', 'LearningRate') + columns[3:])
        # tm and lr are never used, so they may hold anything (as for the module's readers).
        self.used = [i for i, name in enumerate(columns) if name not in ('tm', 'lr')]

    def describe(self):
        return '%s: a caption line such as %s, then one record per line (%s)' % (
            self.kind, self.caption, ','.join(self.columns))


TRAIN = Schema('training log', TRAIN_COLUMNS)
TEST = Schema('test log', TEST_COLUMNS)
OTHER = {TRAIN: TEST, TEST: TRAIN}


def shortened(text, width=60):
    return text if len(text) <= width else text[:width - 3] + '...'


# --- reading ----------------------------------------------------------------------------

class CsvLog(object):
    """A comma-separated log read incrementally: each read() takes only the bytes appended
    since the last one, and a last line without its end waits for it. A file that shrank,
    was replaced, or whose caption changed is read afresh (a new run).

    With check_values False only the layout is checked (caption, field counts, records),
    and cells are not converted: the module's readers judge them themselves.
    """

    def __init__(self, path, schema, check_values=True):
        self.path = path
        self.schema = schema
        self.check_values = check_values
        self.identity = None
        self.clear()

    def clear(self):
        self.columns = dict((self.schema.columns[i], []) for i in self.schema.used)
        self.records = 0
        self.offset = 0
        self.line_number = 0
        self.caption_line = 0
        self.head = None  # the bytes up to the end of the caption line

    def read(self, final=False):
        """'appended', 'unchanged' or 'reset'. With final, a last line without its end is
        taken too when it is a whole record (the run has stopped writing)."""
        with open(self.path, 'rb') as log:
            status = 'unchanged'
            stat = os.fstat(log.fileno())
            identity = (stat.st_dev, stat.st_ino)
            if self.identity is not None and (identity != self.identity
                                              or stat.st_size < self.offset
                                              or not self.same_head(log)):
                self.clear()
                status = 'reset'
            self.identity = identity
            log.seek(self.offset)
            lines = log.read().split(b'\n')
            partial = lines.pop()
            before = self.records
            for line in lines:
                self.offset += len(line) + 1
                self.take(line)
                if self.head is None and self.caption_line:
                    log.seek(0)
                    self.head = log.read(self.offset)
            if final and partial:
                self.take(partial, partial_line=True)
        if status == 'unchanged' and self.records != before:
            status = 'appended'
        return status

    def same_head(self, log):
        if self.head is None:
            return True
        log.seek(0)
        return log.read(len(self.head)) == self.head

    def take(self, line, partial_line=False):
        self.line_number += 1
        text = line.decode('latin-1').rstrip('\r')
        if not text.strip():
            return
        fields = [field.strip() for field in text.split(',')]
        if not self.caption_line:
            self.check_caption(fields, text)
            self.caption_line = self.line_number
            return
        width = len(self.schema.columns)
        if len(fields) != width:
            if partial_line:
                return  # still being written
            raise LogError(self.path, 'line %d: %d fields where a %s record has %d (%s)' % (
                self.line_number, len(fields), self.schema.kind, width,
                ','.join(self.schema.columns)))
        if self.check_values:
            try:
                values = [number(self.schema.columns[i], fields[i]) for i in self.schema.used]
            except ValueError as error:
                if partial_line:
                    return
                raise LogError(self.path, 'line %d: %s' % (self.line_number, error))
            for i, value in zip(self.schema.used, values):
                self.columns[self.schema.columns[i]].append(value)
        self.records += 1

    def check_caption(self, fields, text):
        schema = self.schema
        if len(fields) == len(schema.columns) and fields[3:] == list(schema.columns[3:]):
            return
        hint = ''
        other = OTHER[schema]
        if len(fields) == len(other.columns) and fields[3:] == list(other.columns[3:]):
            hint = ' (this is a %s)' % other.kind
        raise LogError(self.path, 'line %d: expected the caption of a %s, %s; found %s%s'
                       % (self.line_number, schema.kind, schema.caption,
                          shortened(text, 100), hint))

    def finish(self, tables=None):
        """Checks that the log holds records, once it has been read to its end."""
        if not self.caption_line:
            raise LogError(self.path, 'empty; a %s' % self.schema.describe())
        if not self.records:
            raise LogError(self.path, 'no records after the caption line; a %s'
                           % self.schema.describe())

    def table(self):
        return dict((name, values) for name, values in self.columns.items())


def number(column, cell):
    """A cell as a float: empty is NaN (a gap); nan and inf are taken as written."""
    if cell == '':
        if column == 'iters':
            raise ValueError('iters is empty')
        return float('nan')
    try:
        value = float(cell)
    except ValueError:
        raise ValueError("%s is %r, not a number" % (column, str(shortened(cell, 30))))
    if column == 'iters' and not is_finite(value):
        raise ValueError('iters is %s' % cell)
    return value


def is_finite(value):
    return not (math.isnan(value) or math.isinf(value))


def check_layout(path, schema):
    """The check made before the module draws a CSV log: caption, fields, records."""
    log = CsvLog(path, schema, check_values=False)
    try:
        log.read(final=True)
    except EnvironmentError as error:
        raise LogError(path, os_reason(error))
    log.finish()


def os_reason(error):
    return error.strerror or str(error)


class Run(object):
    """The logs of one run: where the training and the test table come from."""

    def __init__(self, train_source, test_source=None):
        self.train_source = train_source
        self.test_source = test_source

    def sources(self):
        return [s for s in (self.train_source, self.test_source) if s is not None]

    def read(self, final=False):
        """True when a table changed since the last read."""
        changed = False
        for source in self.sources():
            try:
                changed = source.read(final=final) != 'unchanged' or changed
            except EnvironmentError as error:
                if final or os.path.exists(source.path):
                    raise LogError(source.path, os_reason(error))
                # Gone for the moment (being replaced): keep the chart as it is.
        return changed

    def finish(self):
        """The tables, once the logs have been read to their end and hold records."""
        tables = self.tables()
        for source in self.sources():
            source.finish(tables)
        return tables

    def tables(self):
        test = self.test_source.table() if self.test_source is not None else None
        return self.train_source.table(), test


def summary(train, test):
    """What the tables hold, in a few words."""
    parts = [counted(len(train['iters']), 'training record')]
    if len(train['iters']):
        parts[0] += ' up to iteration %d' % train['iters'][-1]
    if test is not None:
        parts.append(counted(len(test['iters']), 'test record'))
    return ', '.join(parts)


def counted(count, noun):
    return '%d %s%s' % (count, noun, '' if count == 1 else 's')


def check_files(train_log, test_log):
    """Both logs named must be there: a test log that is not is an error, not silence."""
    for path, role in ((train_log, 'training log'), (test_log, 'test log')):
        if path and not os.path.isfile(path):
            reason = 'no such file' if not os.path.exists(path) else 'not a file'
            raise LogError(path, '%s (the %s)' % (reason, role))


class RawLog(object):
    """A solver's raw log, read through log.rawlog: one file that gives both tables, read
    incrementally by the reader itself (only appended bytes; a half-written last line
    waits for its end; a shrunk or replaced file is read afresh)."""

    def __init__(self, path, names=None):
        from log import rawlog
        self.path = path
        self.reader = rawlog.Reader(path, names=names)

    def read(self, final=False):
        return self.reader.read()

    def check_started(self):
        if not self.reader.solver_lines:
            raise LogError(self.path, 'a solver log without solver lines')

    def finish(self, tables):
        self.check_started()
        train, test = tables
        if not len(train['iters']) and not len(test['iters']):
            raise LogError(self.path, 'a solver log without a training or test record yet')

    def table(self):
        return dict(zip(TRAIN_COLUMNS, self.reader.train()))


class RawTests(object):
    """The test table of a raw log: read with its training table."""

    def __init__(self, raw_log):
        self.raw_log = raw_log
        self.path = raw_log.path

    def read(self, final=False):
        return 'unchanged'

    def finish(self, tables):
        pass

    def table(self):
        return dict(zip(TEST_COLUMNS, self.raw_log.reader.test()))


HEAD_BYTES = 64 * 1024  # a detector's run prints its configuration before the solver starts


def head_of(path):
    """The file's first bytes, or None when it cannot be read (the reader of tables then
    reports that as it always has)."""
    try:
        with open(path, 'rb') as f:
            return f.read(HEAD_BYTES)
    except EnvironmentError:
        return None


def looks_like_table(head):
    first_line = head.split(b'\n', 1)[0]
    return not head or (b'\0' not in head and b',' in first_line)


def is_raw(path):
    """Is the file a solver's raw log (by its content: its start holds a glog record,
    whatever its name)? False for a table, and for a file that cannot be opened (the reader
    of tables reports that as it always has). LogError when it is neither a raw log nor a
    table."""
    head = head_of(path)
    if head is None:
        return False
    try:
        from log import rawlog
    except ImportError as error:
        # Without the raw-log reader, tables can still be drawn.
        if looks_like_table(head):
            return False
        raise LogError(path, 'cannot load the raw-log reader: %s' % error)
    if rawlog.looks_raw(head):
        return True
    if looks_like_table(head):
        return False
    raise LogError(path, 'neither a solver log nor a table')


def names_refused(train_log):
    return LogError(train_log, 'a table, not a raw log: --name is for the outputs of a raw log')


def open_run(train_log, test_log, names=None):
    """The run's sources, after checking that the logs are there. A raw log gives both."""
    check_files(train_log, '')
    if is_raw(train_log):
        if test_log:
            raise LogError(train_log, 'a raw log gives both tables: give no TEST_LOG with it')
        try:
            raw = RawLog(train_log, names)
        except (TypeError, ValueError) as error:
            raise LogError(train_log, '%s: %s' % (type(error).__name__, error))
        return Run(raw, RawTests(raw))
    if names:
        raise names_refused(train_log)
    check_files('', test_log)
    test = CsvLog(test_log, TEST) if test_log else None
    return Run(CsvLog(train_log, TRAIN), test)


# --- smoothing --------------------------------------------------------------------------

def smoothed(values, weight):
    """The debiased exponential moving average of the finite values; NaN and infinities
    pass through as they are and do not count as steps."""
    shown = []
    last = 0.0
    steps = 0
    for y in values:
        if not is_finite(y):
            shown.append(y)
            continue
        last = last * weight + (1 - weight) * y
        steps += 1
        shown.append(last / (1 - weight ** steps))
    return shown


# --- drawing ----------------------------------------------------------------------------

class Options(object):
    def __init__(self, scale=1, smooth=None, logy=False, size=(10.0, 7.0), dpi=100,
                 title=''):
        self.scale = scale
        self.smooth = smooth
        self.logy = logy
        self.size = size
        self.dpi = dpi
        self.title = title


class Curve(object):
    """One curve as drawn: x, the raw y and the y shown (smoothed or raw)."""

    def __init__(self, label, colour, x, y, options, thinned):
        import numpy as np
        x = np.asarray(x, dtype=float)
        y = np.asarray(y, dtype=float)
        shown = y if options.smooth is None else np.asarray(smoothed(y, options.smooth))
        if thinned and options.scale > 1 and len(x) > 1:
            keep = list(range(0, len(x), options.scale))
            if keep[-1] != len(x) - 1:
                keep.append(len(x) - 1)
            x, y, shown = x[keep], y[keep], shown[keep]
        # Where the iteration count starts again (a new stage), the line breaks.
        restarts = np.nonzero(np.diff(x) < 0)[0] + 1
        self.x, self.y, self.shown = [np.insert(a, restarts, np.nan) for a in (x, y, shown)]
        self.label = label
        self.colour = colour


def curves(train, test, options):
    """(loss curves, accuracy curves) of the tables, each curve a column that holds data."""
    import numpy as np
    loss, accuracy = [], []

    def add(panel, label, colour, x, y, thinned):
        if len(y) and not np.all(np.isnan(np.asarray(y, dtype=float))):
            panel.append(Curve(label, colour, x, y, options, thinned))

    for column in TRAIN_LOSSES:
        add(loss, 'train_' + column, COLOURS[column], train['iters'], train[column], True)
    if test is not None:
        add(loss, 'test loss', COLOURS['loss'], test['iters'], test['loss'], False)
        add(accuracy, 'test accuracy', COLOURS['accuracy'], test['iters'], test['accuracy'],
            False)
    return loss, accuracy


def new_figure(options):
    import matplotlib.pyplot as plt
    return plt.figure(figsize=options.size, dpi=options.dpi)


def draw(fig, train, test, options):
    """Draws the run into fig (cleared first). Fails with ValueError when nothing is left
    to draw."""
    loss, accuracy = curves(train, test, options)
    if not loss and not accuracy:
        raise ValueError('no values to draw: every loss and accuracy cell is empty')
    fig.clf()
    panels = [(curves_, name) for curves_, name in ((loss, 'loss'), (accuracy, 'accuracy'))
              if curves_]
    from matplotlib.gridspec import GridSpec
    grid = GridSpec(len(panels), 1, height_ratios=[3, 2][:len(panels)])
    axes = []
    for row, (panel_curves, name) in enumerate(panels):
        ax = fig.add_subplot(grid[row], sharex=axes[0] if axes else None)
        axes.append(ax)
        logy = options.logy and name == 'loss'
        if logy:
            ax.set_yscale('log')
        for curve in panel_curves:
            draw_curve(ax, curve, options, logy)
        ax.set_ylabel(name)
        ax.grid(True, alpha=0.3)
    for ax in axes[:-1]:
        for label in ax.get_xticklabels():
            label.set_visible(False)
    axes[-1].set_xlabel('iteration')
    title = fig.text(0.01, 0.99, options.title, ha='left', va='top', fontsize='large')
    legend = figure_legend(fig, axes)
    arrange(fig, title, legend)
    return axes


def draw_curve(ax, curve, options, logy):
    import numpy as np
    from matplotlib.transforms import blended_transform_factory
    def below_scale(values):
        with np.errstate(invalid='ignore'):
            return np.isneginf(values) | (logy & (values <= 0))

    def on_scale(values):
        values = np.array(values, dtype=float)
        values[np.isposinf(values) | below_scale(values)] = np.nan
        return values

    high, low = np.isposinf(curve.y), below_scale(curve.y)
    # A missing value between two values of the curve: a break of a line among thousands of
    # points is too narrow to see, so it is marked too (not the columns' empty stretches
    # before a curve's first value or after its last, nor the breaks at a restart).
    valued = np.nonzero(~np.isnan(curve.y))[0]
    gaps = np.isnan(curve.y) & ~np.isnan(curve.x)
    if len(valued):
        gaps[:valued[0]] = gaps[valued[-1]:] = False

    shown = on_scale(curve.shown)
    if options.smooth is not None:
        ax.plot(curve.x, on_scale(curve.y), color=curve.colour, alpha=RAW_ALPHA, linewidth=1)
    ax.plot(curve.x, shown, color=curve.colour, label=curve.label, linewidth=1.5)
    # A point with no drawn neighbour would be drawn as nothing by a line alone.
    finite = ~np.isnan(shown)
    before = np.concatenate(([False], finite[:-1]))
    after = np.concatenate((finite[1:], [False]))
    alone = finite & ~before & ~after
    if alone.any():
        ax.plot(curve.x[alone], shown[alone], linestyle='none', marker='o', markersize=4,
                color=curve.colour)
    edge = blended_transform_factory(ax.transData, ax.transAxes)
    for marked, y, marker in ((high, 1.0, '^'), (low, 0.0, 'v'), (gaps, 0.0, '|')):
        if marked.any():
            ax.plot(curve.x[marked], [y] * int(marked.sum()), transform=edge,
                    linestyle='none', marker=marker, markersize=7, color=curve.colour,
                    clip_on=False, gid='off-scale')


def figure_legend(fig, axes):
    from matplotlib.lines import Line2D
    # The loss curves; accuracy has a panel of its own, named by its axis.
    handles, labels = axes[0].get_legend_handles_labels()
    marks = [line.get_marker() for ax in axes for line in ax.get_lines()
             if line.get_gid() == 'off-scale']
    for marker, text in (('^', '+inf, at the top edge'),
                         ('v', '-inf or <= 0 (log axis), at the bottom edge'),
                         ('|', 'no value (a gap), at the bottom edge')):
        if marker in marks:
            handles.append(Line2D([], [], linestyle='none', marker=marker, color='0.3'))
            labels.append(text)
    return fig.legend(handles, labels, loc='upper right', fontsize='small', borderaxespad=0)


def renderer_of(fig):
    canvas = fig.canvas
    if not hasattr(canvas, 'get_renderer'):
        from matplotlib.backends.backend_agg import FigureCanvasAgg
        canvas = FigureCanvasAgg(fig)
    return canvas.get_renderer()


def arrange(fig, title, legend):
    """Lays the figure out so that no text, legend or panel overlaps another: the title
    takes a band at the top (its font made smaller until it fits the width), the legend a
    strip at the right below it, and the panels are laid out tightly in the rest."""
    import warnings
    renderer = renderer_of(fig)
    width, height = fig.get_figwidth() * fig.dpi, fig.get_figheight() * fig.dpi
    pad = 6.0  # pixels between neighbours

    def extent(artist):
        return artist.get_window_extent(renderer)

    fig.draw(renderer)  # sizes are known once drawn
    while extent(title).width > width - 2 * pad and title.get_fontsize() > 6:
        title.set_fontsize(title.get_fontsize() - 1)
        fig.draw(renderer)
    top = 1 - (extent(title).height + 2 * pad) / height
    legend.set_bbox_to_anchor((1, top), transform=fig.transFigure)
    right = 1 - (extent(legend).width + 2 * pad) / width
    with warnings.catch_warnings():
        warnings.simplefilter('ignore')
        fig.tight_layout(rect=(0, 0, max(0.3, right), top))
    spread_ticks(fig, renderer)


def drawn_tick_labels(axis, minor=False):
    low, high = sorted(axis.get_view_interval())
    locations = axis.get_minorticklocs() if minor else axis.get_majorticklocs()
    return [label for location, label in zip(locations, axis.get_ticklabels(minor))
            if low <= location <= high and label.get_visible() and label.get_text()]


def spread_ticks(fig, renderer):
    """Fewer ticks on an axis whose tick labels touch one another (long numbers on a
    narrow panel): the default locators choose ticks without looking at the labels."""
    from matplotlib import ticker
    for _ in range(6):
        fig.draw(renderer)
        crowded = [axis for ax in fig.axes for axis in (ax.xaxis, ax.yaxis)
                   if touching(drawn_tick_labels(axis) + drawn_tick_labels(axis, True),
                               renderer)]
        if not crowded:
            return
        for axis in crowded:
            count = max(2, len(drawn_tick_labels(axis)) // 2)
            if axis.get_scale() == 'log':
                axis.set_major_locator(ticker.LogLocator(numticks=count))
                axis.set_minor_formatter(ticker.NullFormatter())
            else:
                axis.set_major_locator(ticker.MaxNLocator(nbins=count))


def touching(labels, renderer):
    extents = [label.get_window_extent(renderer).padded(2) for label in labels]
    return any(a.overlaps(b) for i, a in enumerate(extents) for b in extents[i + 1:])


def title_of(paths, options):
    names = ', '.join(display_name(os.path.basename(p)) for p in paths if p)
    notes = []
    if options.smooth is not None:
        notes.append('smoothed %g, raw values faint' % options.smooth)
    if options.scale > 1:
        notes.append('every %d%s training record and the last' % (
            options.scale, ordinal_suffix(options.scale)))
    return names + ('\n' + '; '.join(notes) if notes else '')


def ordinal_suffix(n):
    if n % 100 in (11, 12, 13):
        return 'th'
    return {1: 'st', 2: 'nd', 3: 'rd'}.get(n % 10, 'th')


def display_name(path):
    """A path as text to draw, whatever its bytes and the locale."""
    if isinstance(path, bytes):
        return path.decode('utf-8', 'replace')
    try:
        return path.encode('utf-8', 'surrogateescape').decode('utf-8', 'replace')
    except (UnicodeError, LookupError):
        return path


# --- saving -----------------------------------------------------------------------------

def image_format(path):
    return IMAGE_FORMATS.get(os.path.splitext(path)[1].lower())


def replace_atomically(path, write):
    """Writes the file beside its place under a temporary name (write(file) fills it), then
    renames it there: a reader sees the old file or the new one, never a part of one, and a
    failure leaves no temporary file behind."""
    directory, name = os.path.split(os.path.abspath(path))
    handle, temporary = tempfile.mkstemp(prefix='.%s.' % name, suffix='.part', dir=directory)
    try:
        with os.fdopen(handle, 'wb') as written:
            write(written)
            written.flush()
            os.fsync(written.fileno())
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(temporary, 0o666 & ~umask)
        getattr(os, 'replace', os.rename)(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise


def save_atomically(fig, path):
    try:
        replace_atomically(path, lambda image: fig.savefig(
            image, format=image_format(path) or 'jpg', dpi=fig.dpi))
    except EnvironmentError as error:
        raise LogError(path, 'cannot write the image: %s' % os_reason(error))


# --- the command ------------------------------------------------------------------------

class Stop(object):
    """Ctrl-C (or SIGTERM) during --watch: noted, and acted on between two steps, so that
    an image being written is finished first."""

    def __init__(self):
        self.requested = False

    def __call__(self, signum, frame):
        self.requested = True

    def install(self):
        for name in ('SIGINT', 'SIGTERM'):
            signal.signal(getattr(signal, name), self)


def chart(run, output, options, show, out=None, on_read=None):
    """Draws the run once, saves it, then shows it when asked. on_read() is called once the
    logs have been read, before they are checked for records."""
    out = out or sys.stdout
    run.read(final=True)
    if on_read is not None:
        on_read()
    train, test = run.finish()
    fig = new_figure(options)
    try:
        draw(fig, train, test, options)
    except ValueError as error:
        raise LogError(run.train_source.path, str(error))
    save_atomically(fig, output)
    out.write(output + '\n')
    out.flush()
    if show:
        import matplotlib.pyplot as plt
        plt.show()


def watch(run, output, options, show, interval, out=None, stop=None):
    """Redraws the run whenever its logs change, until Ctrl-C (or the window is closed).
    Headless, every redraw rewrites the image; with a window, the last chart is saved at
    the end. Each saved image is reported as a line: its path and what it holds."""
    import matplotlib.pyplot as plt
    out = out or sys.stdout
    if stop is None:
        stop = Stop()
        stop.install()
    fig = new_figure(options)
    drawn, tables = False, None
    while not stop.requested:
        if run.read():
            tables = run.tables()
            if redraw(fig, tables, options):
                drawn = True
                if not show:
                    save_reported(fig, output, tables, out)
        if not wait(interval, stop, fig if show else None):
            break
    if drawn and show:
        save_reported(fig, output, tables, out)
    plt.close(fig)


def save_reported(fig, output, tables, out):
    save_atomically(fig, output)
    out.write('%s: %s\n' % (output, summary(*tables)))
    out.flush()


def redraw(fig, tables, options):
    """False while there is nothing to draw (a run that has just started, or started
    again): the last chart then stays as it is."""
    train, test = tables
    try:
        draw(fig, train, test, options)
    except ValueError:
        return False
    return True


def wait(interval, stop, fig):
    """Waits for the next read in short steps, keeping a window responsive. False once the
    window has been closed."""
    import matplotlib.pyplot as plt
    end = time.time() + interval
    while not stop.requested:
        step = min(0.1, end - time.time())
        if step <= 0:
            break
        if fig is None:
            time.sleep(step)
        else:
            if not plt.fignum_exists(fig.number):
                return False
            plt.pause(step)
    return True
