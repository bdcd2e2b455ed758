# The raw solver-log reader read in pieces: random cuts, a half-written line, what is new
# since the last read, files that shrink or are replaced or rewritten, a re-initialised
# reader, threads reading one reader while the log grows.
import os
import random
import subprocess
import sys

import pytest

from conftest import fixture_path
from isolated import run_script
from log import rawlog
from rawlog_logs import (CLASSIFIER_A, DETECTOR_A, DETECTOR_C, DETECTOR_D, display, lr_line,
                         read_in_pieces, read_whole, record, rows, tables, write)


@pytest.mark.parametrize('name, names', [
    ('classifier-b.raw.log', None),
    ('detector-d.raw.log', {'my_loss_bbox': 'bbox_loss'}),
])
def test_random_cuts_give_the_tables_of_one_read(tmpdir, name, names):
    with open(fixture_path('real', name), 'rb') as f:
        data = f.read()
    whole = read_whole(fixture_path('real', name), names=names)
    generator = random.Random(name)
    for attempt in range(5):
        cuts = sorted(generator.sample(range(len(data)), 40 * (attempt + 1)))
        reader = read_in_pieces(tmpdir.join('log%d' % attempt), data, cuts, names=names)
        assert tables(reader) == tables(whole)
        assert (reader.offset, reader.solver_lines) == (whole.offset, whole.solver_lines)


def test_every_single_cut_of_a_crlf_log_gives_the_tables_of_one_read(tmpdir):
    data = CLASSIFIER_A.encode('ascii')
    path = tmpdir.join('raw.log')
    write(path, data)
    want = tables(read_whole(str(path), year=2017))
    for cut in range(len(data) + 1):
        assert tables(read_in_pieces(path, data, [cut], year=2017)) == want, 'cut at %d' % cut


def test_a_half_written_line_waits_for_its_end(tmpdir):
    path = tmpdir.join('raw.log')
    head = record('10:00:00.0', 'Iteration 1, loss = 1') + record(
        '10:00:00.5', '    Train net output #0: loss_bbox = 0.5')
    write(path, head[:-1].encode('ascii'))
    reader = rawlog.Reader(str(path))
    assert reader.read() == 'appended'
    assert reader.train()[0].tolist() == [] and reader.offset == head.index('\n') + 1
    write(path, b'1\n', 'ab')
    assert reader.read() == 'appended'
    assert rows(reader.train()) == [(1.0, 0.5, None, 0.51, None, None, None)]
    assert reader.offset == len(head) + 1
    assert reader.read() == 'unchanged'


@pytest.mark.parametrize('more, status', [
    ('I0415 10:00:02', 'unchanged'),  # half a line
    ('speed: 0.5s / iter\n', 'unchanged'),
    (record('10:00:02.0', 'Snapshotting to binary proto file'), 'unchanged'),
    (record('10:00:02.0', 'Iteration 2, loss = 1'), 'appended'),
    (lr_line('10:00:02.0', 1, '0.1'), 'appended'),
    (record('10:00:02.0', 'Solving Net'), 'appended'),  # the times now count from it
])
def test_appended_only_when_what_the_reader_holds_changed(tmpdir, more, status):
    path = tmpdir.join('raw.log')
    write(path, display('10:00:01.00000', 1, [('loss_bbox', '1')]).encode('ascii'))
    reader = read_whole(str(path))
    before = (tables(reader), reader.solver_lines)
    write(path, more.encode('ascii'), 'ab')
    assert reader.read() == status
    assert ((tables(reader), reader.solver_lines) != before) == (status == 'appended')
    assert reader.offset == os.path.getsize(str(path)) - len(more.split('\n')[-1])


@pytest.mark.parametrize('how, first, first_rows, second', [
    ('shrunk', DETECTOR_A, 2, DETECTOR_D),
    ('replaced', DETECTOR_A, 2, DETECTOR_D),
    # truncated and written again past the old end before the next read
    ('rewritten', display('09:00:00.00000', 0, [('loss_bbox', '0.5')], '0.01'), 1, DETECTOR_A),
])
def test_a_shrunk_replaced_or_rewritten_file_is_read_afresh(tmpdir, how, first, first_rows,
                                                            second):
    path = tmpdir.join('raw.log')
    first, second = first.encode('ascii'), second.encode('ascii')
    write(path, first)
    reader = rawlog.Reader(str(path), names={'my_loss_bbox': 'bbox_loss'})
    reader.read()
    assert len(rows(reader.train())) == first_rows
    inode = os.stat(str(path)).st_ino
    if how == 'replaced':
        write(tmpdir.join('new.log'), second + second[:20])
        os.rename(str(tmpdir.join('new.log')), str(path))
    else:
        write(path, second)
        assert (len(second) < len(first)) == (how == 'shrunk')
        assert os.stat(str(path)).st_ino == inode
    assert reader.read() == 'reset'
    assert tables(reader) == tables(read_whole(str(path), names={'my_loss_bbox': 'bbox_loss'}))
    assert reader.offset == len(second)
    assert reader.read() == 'unchanged'


# The old path is let go of by a re-initialisation; its finaliser reads through the reader.
REINIT = '''
import json, sys
from log import rawlog
result, first, second = sys.argv[1:]
if sys.version_info[0] < 3:
    class Path(str):
        pass
else:
    class Path(object):
        def __init__(self, text):
            self.text = text

        def __fspath__(self):
            return self.text
seen = []


class Watched(Path):
    def __del__(self):
        try:
            seen.append([reader.read(), reader.solver_lines, reader.train()[0].tolist()])
        except Exception as error:  # a finaliser's exception would only be printed
            seen.append(repr(error))


reader = rawlog.Reader(Watched(first))
reader.read()
reader.__init__(second)
seen.append([reader.read(), reader.solver_lines, reader.train()[0].tolist()])
whole = rawlog.Reader(second)
whole.read()
json.dump({'seen': seen, 'whole': [whole.solver_lines, whole.train()[0].tolist()]},
          open(result, 'w'))
'''


def test_a_reinitialised_reader_is_whole_while_the_old_path_goes(tmpdir):
    write(tmpdir.join('first.log'), DETECTOR_A.encode('ascii'))
    write(tmpdir.join('second.log'), DETECTOR_C.encode('ascii'))
    got = run_script(tmpdir, REINIT, str(tmpdir.join('first.log')), str(tmpdir.join('second.log')))
    lines, iters = got['whole']
    assert (lines, iters) == (8, [0.0, 20.0, 40.0])
    assert got['seen'] == [['appended', lines, iters], ['unchanged', lines, iters]]


def test_threads_reading_one_reader_while_the_log_grows():
    # Reads run without the interpreter's lock: a second caller is refused, never let in.
    script = r'''
import sys, threading
from log import rawlog
source, path = sys.argv[1], sys.argv[2]
data = open(source, 'rb').read()
reader = rawlog.Reader(path)
open(path, 'wb').close()
refused = [0]
def work():
    for _ in range(300):
        for call in (reader.read, reader.train, reader.test):
            try:
                call()
            except RuntimeError:
                refused[0] += 1
threads = [threading.Thread(target=work) for _ in range(4)]
for t in threads: t.start()
with open(path, 'ab') as f:
    for start in range(0, len(data), 997):
        f.write(data[start:start + 997]); f.flush()
for t in threads: t.join()
reader.read()
whole = rawlog.Reader(source); whole.read()
for table in ('train', 'test'):
    assert repr(getattr(reader, table)()) == repr(getattr(whole, table)())
print('ok')
'''
    import tempfile
    directory = tempfile.mkdtemp()
    try:
        done = subprocess.Popen(
            [sys.executable, '-c', script, fixture_path('real', 'classifier-b.raw.log'),
             os.path.join(directory, 'raw.log')],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out, err = done.communicate()
        assert (done.returncode, out.strip()) == (0, b'ok'), err
    finally:
        for name in os.listdir(directory):
            os.remove(os.path.join(directory, name))
        os.rmdir(directory)
