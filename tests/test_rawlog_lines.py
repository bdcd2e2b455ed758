# log.rawlog.Lines: any file's complete lines through the raw reader's own follower. Line
# ends (\n, \r\n, a lone \r) fed whole and byte by byte, a file rewritten or truncated, a line
# past LINE_LIMIT, a read bounded in what it frames, a FIFO put in the file's place; and the
# same line ends in a solver log. Runs on Python 2 and 3 alike and needs only the built module.
import os

import pytest

from isolated import run_script
from log import rawlog
from rawlog_logs import read_whole, record, tables, write

LINE_ENDS = [
    (b'a,b\nc\n', b'a,b\nc\n', b''),
    (b'a\r\nb\r\n', b'a\nb\n', b''),
    (b'a\rb\r', b'a\nb\n', b''),
    (b'a\r\r\nb\n\r\nc', b'a\n\nb\n\n', b'c'),
    (b'\n\n', b'\n\n', b''),
    (b'no end yet', b'', b'no end yet'),
    (b'', b'', b''),
]


def lines_of(path, data, piece):
    """Lines following path while data is appended piece bytes at a time: all it took, and
    its partial line at the end."""
    write(path, b'')
    lines = rawlog.Lines(path)
    taken = []
    for at in range(0, len(data), piece):
        write(path, data[at:at + piece], 'ab')
        status = lines.read()
        got = lines.take()
        assert status == ('appended' if got else 'unchanged')
        taken.append(got)
    assert lines.offset + len(lines.partial()) == len(data)
    return b''.join(taken), lines.partial()


@pytest.mark.parametrize('data, taken, partial', LINE_ENDS)
def test_line_ends_whole_and_byte_by_byte(tmpdir, data, taken, partial):
    path = str(tmpdir.join('log.csv'))
    for piece in (max(len(data), 1), 1):
        assert lines_of(path, data, piece) == (taken, partial), 'pieces of %d' % piece


def test_a_file_rewritten_or_truncated_is_reset(tmpdir):
    path = str(tmpdir.join('log.csv'))
    write(path, b'a\nb\n')
    lines = rawlog.Lines(path)
    steps = [(lines.read(), lines.take())]
    write(path, b'c\nd\n')  # written afresh in place, as long as before
    lines.read()
    write(path, b'x\n')  # truncated
    steps.append((lines.read(), lines.take()))
    write(path, b'y\n', 'ab')
    steps.append((lines.read(), lines.take()))
    assert steps == [('appended', b'a\nb\n'), ('reset', b'x\n'), ('appended', b'y\n')]


def test_a_line_past_the_limit_is_skipped_counted_and_left_empty_in_its_place(tmpdir):
    path = str(tmpdir.join('log.csv'))
    write(path, b'a\n' + b'x' * (rawlog.LINE_LIMIT + 1) + b'\r\nb\n' + b'y' * rawlog.LINE_LIMIT
          + b'\n' + b'z' * (rawlog.LINE_LIMIT + 5))
    lines = rawlog.Lines(path)
    lines.read()
    got = lines.take()
    # the line still being written past the limit is skipped too, and its place kept
    assert got.split(b'\n')[:3] == [b'a', b'', b'b'] and got.endswith(b'\n\n')
    assert (len(got), lines.skipped_lines) == (len(b"a\n\nb\n\n\n") + rawlog.LINE_LIMIT, 2)


def test_a_read_frames_a_bounded_amount_and_says_there_is_more(tmpdir):
    path = str(tmpdir.join('log.csv'))
    line = b'0123456789,' * 9 + b'\n'
    write(path, line * (20 * 2 ** 20 // len(line)))
    lines = rawlog.Lines(path)
    sizes = []
    lines.read()
    sizes.append(len(lines.take()))
    while lines.more:
        assert lines.read() == 'appended'
        sizes.append(len(lines.take()))
    # 8 MiB framed, then at most a chunk of 1 MiB and the line it completes.
    assert len(sizes) == 3 and max(sizes) <= 8 * 2 ** 20 + 2 * rawlog.LINE_LIMIT
    assert sum(sizes) == os.path.getsize(path) == lines.offset
    assert lines.read() == 'unchanged' and not lines.more


# Run apart: a follower that opened a FIFO would wait for a writer for ever.
FIFO_SWAPPED = '''
import json, os, sys
from log import rawlog
result, path, fifo = sys.argv[1:4]
seen = []
try:
    rawlog.Lines(fifo)
except EnvironmentError as error:
    seen.append(error.strerror)
lines = rawlog.Lines(path)
seen.append([lines.read(), lines.take().decode()])
os.rename(fifo, path)
try:
    lines.read()
except EnvironmentError as error:
    seen.append(error.strerror)
json.dump(seen, open(result, 'w'))
'''


def test_a_fifo_is_refused(tmpdir):
    path, fifo = str(tmpdir.join('log.csv')), str(tmpdir.join('fifo'))
    write(path, b'a\n')
    os.mkfifo(fifo)
    refused = 'a FIFO, not a regular file'
    assert run_script(tmpdir, FIFO_SWAPPED, path, fifo) == [refused, ['appended', 'a\n'], refused]


def test_a_solver_log_with_lone_cr_ends_gives_the_tables_of_lf_ends(tmpdir):
    text = (record('10:00:00.0', 'Iteration 1, loss = 1')
            + record('10:00:00.5', '    Train net output #0: loss_bbox = 0.5')
            + record('10:00:01.0', 'Iteration 2, loss = 2'))
    lf, cr = str(tmpdir.join('lf.log')), str(tmpdir.join('cr.log'))
    write(lf, text.encode('ascii'))
    write(cr, text.replace('\n', '\r').encode('ascii'))
    assert tables(read_whole(cr)) == tables(read_whole(lf)) != ([], [])
