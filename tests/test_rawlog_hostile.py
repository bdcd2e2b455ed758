# The raw solver-log reader log.rawlog against a hostile caller and hostile files: Python code
# that re-initialises a Reader while a call is using it, stamps whose year runs out, lines
# without end, files that are no regular file, and reads that must give way to Ctrl-C. A case
# that could crash the interpreter runs in a subprocess.
import errno
import os
import signal
import socket
import sys
import tempfile
import time

import pytest

from conftest import fixture_path
from isolated import BUILD, HERE, run_script
from log import rawlog
from versions import subprocess

LIMIT = rawlog.LINE_LIMIT


def write(path, data, mode='wb'):
    with open(str(path), mode) as f:
        f.write(data)


def record(time, message, day='0415'):
    return 'I%s %s 17038 solver.cpp:228] %s\n' % (day, time, message)


def output(time, name, value, day='0415'):
    return record(time, '    Train net output #0: %s = %s (* 1 = %s loss)' % (name, value, value),
                  day)


def train_rows(reader):
    return [tuple(row) for row in zip(*reader.train())]


def real_log_repeated(path, megabytes):
    """A log of the real classifier log written again and again, about that size."""
    with open(fixture_path('real', 'classifier-b.raw.log'), 'rb') as f:
        data = f.read()
    write(path, data * (megabytes * 2 ** 20 // len(data) + 1))


# --- a Reader in use is neither freed nor replaced --------------------------------------------

# __init__ runs Python code (the year's __index__, the path's __fspath__) before it would
# replace the reader; here that code starts a read in another thread and waits until it runs.
REINIT_DURING_READ = '''
import json, sys, threading
from log import rawlog
result, how, path, other = sys.argv[1:]
reader = rawlog.Reader(path)
threads = []


def start_a_read():
    thread = threading.Thread(target=reader.read)
    thread.start()
    threads.append(thread)
    while thread.is_alive():
        try:
            reader.offset
        except RuntimeError:  # the read is running
            return
    raise SystemExit('the read ended before it was seen running')


class Year(object):
    def __index__(self):
        start_a_read()
        return 2017
    __int__ = __index__


class Path(object):
    def __fspath__(self):
        start_a_read()
        return other


try:
    if how == 'year':
        reader.__init__(other, year=Year())
    else:
        reader.__init__(Path())
    outcome = 'replaced'
except RuntimeError as error:
    outcome = str(error)
threads[0].join()
reader.read()
whole = rawlog.Reader(path)
whole.read()
json.dump([outcome, reader.offset == whole.offset, repr(reader.train()) == repr(whole.train())],
          open(result, 'w'))
'''


@pytest.mark.parametrize('how', [
    'year',
    pytest.param('path', marks=pytest.mark.skipif(sys.version_info[0] < 3,
                                                  reason='2.7 takes no path objects')),
])
def test_init_refuses_a_reader_that_a_read_began_on_meanwhile(tmpdir, how):
    real_log_repeated(tmpdir.join('big.log'), 40)
    write(tmpdir.join('other.log'), b'')
    outcome = run_script(tmpdir, REINIT_DURING_READ, how, str(tmpdir.join('big.log')),
                         str(tmpdir.join('other.log')))
    assert outcome == ['Reader.read() is running', True, True]


# Any allocation while train() makes its arrays may run Python code (a collection runs
# finalisers and weak references' callbacks). Here the code runs for sure: the array type
# that the reader makes its columns with is one whose construction re-initialises the
# reader.
REINIT_DURING_TRAIN = '''
import array, json, sys
result, path = sys.argv[1:]
outcomes = []


class Columns(array.array):  # array.array is this class once the reader is imported
    def __new__(cls, *args):
        if reader is not None:
            try:
                reader.__init__(path)
                reader.read()
                outcomes.append('replaced')
            except RuntimeError as error:
                outcomes.append(str(error))
        return Array.__new__(cls, *args)


reader = None
Array, array.array = array.array, Columns
from log import rawlog
reader = rawlog.Reader(path)
reader.read()
tables = [repr(list(map(list, reader.train()))) for _ in range(3)]
reader.__init__(path)
reader.read()
whole = repr(list(map(list, reader.train())))
json.dump([sorted(set(outcomes)), [t == whole for t in tables]], open(result, 'w'))
'''


def test_a_call_into_python_during_train_cannot_replace_the_reader(tmpdir):
    outcome, whole = run_script(tmpdir, REINIT_DURING_TRAIN, fixture_path('real', 'detector-d.raw.log'))
    assert outcome == ['the Reader is in use by a call that has not returned']
    assert whole == [True] * 3


# --- time stamps -------------------------------------------------------------------------------

def new_years(count):
    """count turns of the year: a record on 31 December, then one on 1 January."""
    return (record('00:00:00.0', 'x', '1231') + record('00:00:00.0', 'x', '0101')) * count


@pytest.mark.parametrize('year, years, rows', [
    # 9999 is the last year: a record in 10000 is none, and neither is the output after it
    (9998, 1, [(1.0, 0.5), (1.0, 31536000.5)]),
    (9998, 2, [(1.0, 0.5)]),
    # that many years once overflowed the count of microseconds
    (1, 300000, [(1.0, 0.5)]),
])
def test_a_stamp_past_the_last_year_is_no_record(tmpdir, year, years, rows):
    path = tmpdir.join('raw.log')
    write(path, (record('00:00:00.0', 'Iteration 1, loss = 1', '0101')
                 + output('00:00:00.5', 'loss_bbox', '1', '0101')
                 + new_years(years) + output('00:00:00.5', 'loss_bbox', '2', '0101')).encode('ascii'))
    reader = rawlog.Reader(str(path), year=year)
    reader.read()
    assert [row[:2] for row in train_rows(reader)] == rows


# --- lines without end -------------------------------------------------------------------------

def padded(line, length):
    """A record's line (ending in a line end) made exactly `length` bytes long, line end not
    counted, by spaces before its end."""
    return line[:-1] + ' ' * (length - len(line) + 1) + '\n'


def test_a_line_past_the_limit_is_skipped_however_it_comes(tmpdir):
    text = (record('10:00:00.0', 'Iteration 1, loss = 1')
            + padded(output('10:00:00.1', 'loss_bbox', '1'), LIMIT)
            + padded(output('10:00:00.2', 'loss_cls', '2'), LIMIT + 1)
            + output('10:00:00.3', 'rpn_cls_loss', '3')
            + 'x' * (3 * LIMIT) + '\r\n'
            + output('10:00:00.4', 'rpn_loss_bbox', '4')).encode('ascii')
    want = [(1.0, 0.1, None, 1.0, None, 3.0, 4.0)]
    path = tmpdir.join('raw.log')
    begin = text.index(b'I0415 10:00:00.2')
    for cuts in ([], [begin + 10, begin + LIMIT, begin + LIMIT + 1, begin + LIMIT + 2],
                 range(1, len(text), LIMIT // 3 + 7)):
        write(path, b'')
        reader = rawlog.Reader(str(path))
        start = 0
        for cut in list(cuts) + [len(text)]:
            write(path, text[start:cut], 'ab')
            reader.read()
            start = cut
        assert [tuple(None if v != v else v for v in row) for row in train_rows(reader)] == want
        assert (reader.skipped_lines, reader.offset) == (2, len(text)), cuts


# Peak memory of reads of a line without end, against that before them.
LONG_LINE = '''
import json, os, resource, sys
from log import rawlog
result, path = sys.argv[1:]
reader = rawlog.Reader(path)
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
reader.read()
first = [reader.skipped_lines, reader.offset]
with open(path, 'ab') as f:
    f.write(b'\\n' + open(sys.argv[2] + '.tail', 'rb').read())
reader.read()
grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
json.dump([first, reader.skipped_lines, len(reader.train()[0]), grown], open(result, 'w'))
'''


def test_a_line_without_end_is_not_kept(tmpdir):
    path = tmpdir.join('raw.log')
    with open(str(path), 'wb') as f:
        f.truncate(200 * 2 ** 20)  # a sparse file: no disk, no time to write it
    write(str(path) + '.tail', (record('10:00:00.0', 'Iteration 1, loss = 1')
                                + output('10:00:00.1', 'loss_bbox', '1')).encode('ascii'))
    first, skipped, rows, grown = run_script(tmpdir, LONG_LINE, str(path))
    assert first == [1, 200 * 2 ** 20] and (skipped, rows) == (1, 1)
    assert grown < 16 * 1024, 'the reads grew the peak memory by %d KiB' % grown


# --- files that are no regular file ------------------------------------------------------------

def special_files(tmpdir):
    fifo = str(tmpdir.join('fifo'))
    os.mkfifo(fifo)
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.bind(str(tmpdir.join('socket')))
    link = str(tmpdir.join('link'))
    os.symlink('/dev/zero', link)
    return sock, [('/dev/zero', 'a character device'), ('/dev/urandom', 'a character device'),
                  (link, 'a character device'), (fifo, 'a FIFO'),
                  (str(tmpdir.join('socket')), 'a socket')]


@pytest.mark.parametrize('kind', [rawlog.Reader, rawlog.Lines])
def test_reader_refuses_what_is_no_regular_file(tmpdir, kind):
    sock, files = special_files(tmpdir)
    try:
        for path, what in files:
            with pytest.raises(EnvironmentError) as raised:
                kind(path)
            assert (raised.value.strerror, raised.value.filename) == (
                what + ', not a regular file', path)
    finally:
        sock.close()
    with pytest.raises(EnvironmentError) as raised:
        kind(str(tmpdir)).read()
    assert raised.value.errno == errno.EISDIR


# Each file in turn renamed over a log that a Reader follows: a read must neither hang on a
# FIFO nor read a device without end.
SWAPPED = '''
import json, os, sys
from log import rawlog
result, log = sys.argv[1:3]
reader = rawlog.Reader(log)
reader.read()
seen = []
for path in sys.argv[3:]:
    os.rename(path, log)
    try:
        reader.read()
        seen.append('read')
    except EnvironmentError as error:
        seen.append(error.strerror)
with open(log + '.new', 'wb') as f:
    f.write(open(sys.argv[2] + '.first', 'rb').read())
os.rename(log + '.new', log)
seen.append([reader.read(), len(reader.train()[0])])
json.dump(seen, open(result, 'w'))
'''


def test_a_log_swapped_for_a_fifo_socket_or_device_is_refused_by_read(tmpdir):
    sock, files = special_files(tmpdir)
    try:
        first = (record('10:00:00.0', 'Iteration 1, loss = 1')
                 + output('10:00:00.1', 'loss_bbox', '1')).encode('ascii')
        log = str(tmpdir.join('raw.log'))
        write(log, first)
        write(log + '.first', first)
        swapped = [path for path, _ in files if not path.startswith('/dev/')]
        got = run_script(tmpdir, SWAPPED, log, *swapped)
        assert got == [what + ', not a regular file' for path, what in files
                       if not path.startswith('/dev/')] + [['reset', 1]]
    finally:
        sock.close()


# --- reads give way to signals -----------------------------------------------------------------

# A read of a sparse file of 16 GiB: lines of NUL bytes just within the limit.
INTERRUPTED = '''
import signal, sys
from log import rawlog
# Whatever the parent left SIGINT as (ignored is inherited), Ctrl-C is KeyboardInterrupt here.
signal.signal(signal.SIGINT, signal.default_int_handler)
reader = rawlog.Reader(sys.argv[1])
sys.stdout.write('reading\\n')
sys.stdout.flush()
try:
    reader.read()
except KeyboardInterrupt:
    sys.exit(3)
'''


def test_ctrl_c_ends_a_long_read_at_once():
    directory = tempfile.mkdtemp()
    path = os.path.join(directory, 'raw.log')
    try:
        with open(path, 'wb') as f:
            for position in range(2 ** 20 - 1, 2 ** 34, 2 ** 20):
                f.seek(position)
                f.write(b'\n')
        env = dict(os.environ, PYTHONPATH=os.pathsep.join([BUILD, HERE]))
        child = subprocess.Popen([sys.executable, '-c', INTERRUPTED, path], env=env,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        assert child.stdout.readline() == b'reading\n'
        time.sleep(0.3)
        sent = time.time()
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=600)
        took = time.time() - sent
        assert child.returncode == 3, err
        assert took < 1.0, 'the read went on for %.2f s after Ctrl-C' % took
    finally:
        os.remove(path)
        os.rmdir(directory)


# A timer's handler raises again and again during reads of a growing log, whose file is
# replaced at the start: the reads it ends leave nothing half done, and the first read that
# ends tells of the new file.
STOPPED = '''
import json, os, signal, sys
from log import rawlog
result, big, log = sys.argv[1:]


class Stop(Exception):
    pass


def stop(*_):
    try:
        reader.offset
    except RuntimeError:  # within a read: elsewhere the loop below could not catch it
        raise Stop()


reader = rawlog.Reader(log)
reader.read()
os.rename(big, log)
signal.signal(signal.SIGALRM, stop)
signal.setitimer(signal.ITIMER_REAL, 0.002, 0.002)
stops, statuses = 0, []
while not statuses:
    try:
        statuses.append(reader.read())
    except Stop:
        stops += 1
signal.setitimer(signal.ITIMER_REAL, 0)
statuses.append(reader.read())
whole = rawlog.Reader(log)
whole.read()
json.dump([stops > 0, statuses, reader.offset == whole.offset,
           repr([reader.train(), reader.test()]) == repr([whole.train(), whole.test()])],
          open(result, 'w'))
'''


def test_reads_that_a_signal_handler_ends_take_up_where_they_stopped(tmpdir):
    write(tmpdir.join('raw.log'), record('10:00:00.0', 'Iteration 1, loss = 1').encode('ascii'))
    real_log_repeated(tmpdir.join('big.log'), 40)
    got = run_script(tmpdir, STOPPED, str(tmpdir.join('big.log')), str(tmpdir.join('raw.log')))
    assert got == [True, ['reset', 'unchanged'], True, True]
