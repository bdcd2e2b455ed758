# Awkward logs, each written here: the readers must give what pandas itself
# gives for them, or pandas' own exception at the statement that raised it;
# the report must then draw and save, or fail without touching the image.
import collections
import os
import random
import shutil

import matplotlib.pyplot as plt
import numpy as np
import numpy.testing as npt
import pandas as pd
import pytest

from chart_image import open_jpeg
from conftest import fixture_path, raised_by
from shared import FUNCTIONS, TEST_LOG, TRAIN_LOG, Schema
from versions import PY2, py2_only, text as unicode_text

pytestmark = pytest.mark.usefixtures('no_figures')

# A reader's schema, the report's statement that calls it and its good fixture.
Reader = collections.namedtuple('Reader', Schema._fields + ('report_line', 'good'))
TRAIN = Reader(*TRAIN_LOG, report_line=22, good='train_25.log')
TEST = Reader(*TEST_LOG, report_line=28, good='test_small.log')
READERS = [pytest.param(TRAIN, id='train'), pytest.param(TEST, id='test')]
REPORT = FUNCTIONS['show_logs'].entry


# --- the corpus ----------------------------------------------------------------

def caption(reader):
    return ','.join(['NumIters', 'Seconds', 'LearningRate'] + list(reader.columns[3:]))


def record(reader, r, **cells):
    """Record r of a well-formed log; `cells` replaces fields by column name."""
    fields = ['%d' % (100 * r), '%d.25' % (10 * r), '0.0%02d' % r]
    fields += ['%d.%d' % (r, j) for j in range(1, len(reader.columns) - 2)]
    for column, text in cells.items():
        fields[reader.columns.index(column)] = text
    return ','.join(fields)


def lines(*rows):
    return ''.join(row + '\n' for row in rows)


def well_formed(reader, count=4):
    return [caption(reader)] + [record(reader, r) for r in range(1, count + 1)]


def junk(size):
    rng = random.Random(7)
    return ''.join(chr(rng.choice(list(range(256)) + [ord(','), ord('\n'), ord('"')] * 8))
                   for _ in range(size))


# The corpus is written as text of one character per byte (latin-1 on Python 3).
def as_bytes(content):
    return content if isinstance(content, bytes) else content.encode('latin-1')


def utf16(content):
    return (content.decode('ascii') if PY2 else content).encode('utf-16')


def last(reader):
    return reader.used[-1]


# name: text of the log for a reader
CONTENTS = collections.OrderedDict([
    ('empty', lambda rd: ''),
    ('caption only', lambda rd: lines(caption(rd))),
    ('caption without a line end', lambda rd: caption(rd)),
    ('no caption', lambda rd: lines(*well_formed(rd)[1:])),
    ('blank lines', lambda rd: '\n\n' + caption(rd) + '\n\n' + record(rd, 1) + '\n\n\n'
        + record(rd, 2) + '\n\n'),
    ('a line of blanks', lambda rd: lines(caption(rd), record(rd, 1), '   ', record(rd, 2))),
    ('CR LF line ends', lambda rd: '\r\n'.join(well_formed(rd)) + '\r\n'),
    ('quoted fields with commas', lambda rd: lines(
        caption(rd), record(rd, 1, tm='"1,25"', lr='"a, b, c"'),
        record(rd, 2, iters='"200"', **{last(rd): '"2.5"'}))),
    ('quoted comma in a used cell', lambda rd: lines(
        caption(rd), record(rd, 1), record(rd, 2, **{last(rd): '"2,5"'}))),
    ('quote left open', lambda rd: lines(caption(rd), record(rd, 1), record(rd, 2, tm='"20.25'))),
    ('fewer fields in every record', lambda rd: lines(caption(rd), '100,10.25,0.001',
                                                      '200,20.25,0.002')),
    ('fewer fields in one record', lambda rd: lines(caption(rd), '100,10.25', record(rd, 2))),
    ('more fields in every line', lambda rd: lines(
        *[line + ',7,8' for line in well_formed(rd)])),
    ('more fields in one record', lambda rd: lines(
        caption(rd), record(rd, 1), record(rd, 2) + ',9,9,9', record(rd, 3))),
    ('a very long field', lambda rd: lines(caption(rd), record(rd, 1, tm='9' * (1 << 21)),
                                           record(rd, 2))),
    ('a very long line of fields', lambda rd: lines(caption(rd), ','.join(['1'] * 200000))),
    ('NUL bytes', lambda rd: lines(caption(rd).replace(',', ',\x00', 1),
                                   record(rd, 1, tm='1\x002'), record(rd, 2))),
    ('NUL in a used cell', lambda rd: lines(caption(rd), record(rd, 1, iters='1\x000'))),
    ('binary junk', lambda rd: junk(4096)),
    ('binary junk after a good caption', lambda rd: lines(caption(rd)) + junk(2048)),
    ('not UTF-8 in unused cells', lambda rd: lines(
        caption(rd) + '\xe9', record(rd, 1, tm='\xe9\xff', lr='\xc3('), record(rd, 2))),
    ('not UTF-8 in a used cell', lambda rd: lines(caption(rd), record(rd, 1, iters='1\xe90'))),
    ('UTF-8 byte order mark', lambda rd: '\xef\xbb\xbf' + lines(*well_formed(rd))),
    ('UTF-16 text', lambda rd: utf16(lines(*well_formed(rd)))),
    ('exponents, NaN and inf', lambda rd: lines(
        caption(rd),
        record(rd, 1, iters='1e3', **{last(rd): '2.5E-2'}),
        record(rd, 2, iters='2000', **{last(rd): 'NaN'}),
        record(rd, 3, iters='3E+03', **{last(rd): 'inf'}),
        record(rd, 4, iters='4000', **{last(rd): '-inf'}),
        record(rd, 5, iters='5000', **{last(rd): 'nan'}),
        record(rd, 6, iters='6000', **{last(rd): ''}),
        record(rd, 7, iters='7000', **{last(rd): '-1.5e-400'}),
        record(rd, 8, iters='8000', **{last(rd): '.5e1'}))),
    ('exponents past the float range', lambda rd: lines(
        caption(rd), record(rd, 1, **{last(rd): '-1e309'}), record(rd, 2, **{last(rd): '1e400'}))),
    ('NaN in iters', lambda rd: lines(caption(rd), record(rd, 1, iters='NaN'), record(rd, 2))),
    ('Infinity spelt out', lambda rd: lines(caption(rd), record(rd, 1, **{last(rd): 'Infinity'}))),
    ('an exponent without digits', lambda rd: lines(caption(rd), record(rd, 1, iters='1e'))),
])


def place_log(case, reader, directory):
    """Writes the case into the directory and gives the path to read."""
    if case == 'directory':
        return str(directory.mkdir('log'))
    if case == 'missing path':
        return str(directory.join('missing.log'))
    with open(fixture_path(reader.good), 'rb') as good:
        text = good.read()
    if case == 'non-ASCII bytes path':
        path = os.path.join(str(directory), 'l\xc3\xb6g \xe2\x82\xac.log')
    elif case == 'non-ASCII unicode path':
        path = os.path.join(unicode_text(str(directory)), u'l\xf6g \u20ac.log')
    else:
        path = str(directory.join('bad.log'))
        text = CONTENTS[case](reader)
    with open(path, 'wb') as out:
        out.write(as_bytes(text))
    return path


CASES = list(CONTENTS) + [
    'directory', 'missing path',
    pytest.param('non-ASCII bytes path', marks=py2_only('a path is a byte string on 2.7; '
                                                        'Python 3 names files by text')),
    'non-ASCII unicode path']


# --- what pandas makes of it -------------------------------------------------------

def pandas_outcome(reader, source, scale):
    """('ok', arrays) or ('error', exception, the reader's line for it)."""
    try:
        table = pd.read_csv(source, names=list(reader.columns))
    except Exception as error:
        return 'error', error, reader.read_line
    arrays = []
    for offset, column in enumerate(reader.used):
        try:
            arrays.append(pd.to_numeric(table[column].values[1::scale]))
        except Exception as error:
            return 'error', error, reader.read_line + 1 + offset
    return 'ok', tuple(arrays)


def assert_same_arrays(actual, expected):
    assert type(actual) is tuple and len(actual) == len(expected)
    for got, want in zip(actual, expected):
        assert type(got) is np.ndarray
        assert got.dtype == want.dtype
        npt.assert_array_equal(got, want)   # NaN equals NaN here


def assert_same_error(actual, expected):
    assert type(actual) is type(expected)
    assert actual.args == expected.args
    assert str(actual) == str(expected)


@pytest.mark.parametrize('scale', [1, 3])
@pytest.mark.parametrize('reader', READERS)
@pytest.mark.parametrize('case', CASES)
def test_reader_gives_what_pandas_gives(trendchart, tmpdir, case, reader, scale):
    path = place_log(case, reader, tmpdir)
    expected = pandas_outcome(reader, path, scale)
    if expected[0] == 'ok':
        assert_same_arrays(getattr(trendchart, reader.name)(path, scale), expected[1])
    else:
        error, entries = raised_by(getattr(trendchart, reader.name), path, scale)
        assert_same_error(error, expected[1])
        assert entries == [(expected[2], reader.entry)]


# --- the report ------------------------------------------------------------------

OLD_IMAGE = b'\xff\xd8 an image from an earlier run \xff\xd9' * 50


def tree(directory):
    found = {}
    for root, dirs, names in os.walk(str(directory)):
        for name in dirs:
            found[os.path.relpath(os.path.join(root, name), str(directory))] = None
        for name in names:
            path = os.path.join(root, name)
            with open(path, 'rb') as content:
                found[os.path.relpath(path, str(directory))] = content.read()
    return found


@pytest.mark.parametrize('earlier_image', [False, True], ids=['no image', 'earlier image'])
@pytest.mark.parametrize('reader', READERS)
@pytest.mark.parametrize('case', CASES)
def test_report_draws_or_fails_as_pandas_reads(trendchart, tmpdir, case, reader, earlier_image):
    good = tmpdir.mkdir('good')
    bad = place_log(case, reader, tmpdir.mkdir('case'))
    other = TEST if reader is TRAIN else TRAIN
    good_log = str(good.join(other.good))
    shutil.copy(fixture_path(other.good), good_log)
    train_log, test_log = (bad, good_log) if reader is TRAIN else (good_log, bad)
    image = train_log + '.jpg'
    if earlier_image:
        with open(image, 'wb') as out:
            out.write(OLD_IMAGE)

    if reader is TEST and not os.path.exists(test_log):
        expected = ('ok', None)   # no test log: one panel
    else:
        expected = pandas_outcome(reader, bad, 1)
    before = tree(tmpdir)

    if expected[0] == 'ok':
        assert trendchart.show_logs(train_log, test_log, 1) is None
        with open(image, 'rb') as saved:
            assert saved.read() != OLD_IMAGE
        open_jpeg(image)
        assert len(plt.gcf().axes) == (2 if os.path.exists(test_log) else 1)
    else:
        error, entries = raised_by(trendchart.show_logs, train_log, test_log, 1)
        assert_same_error(error, expected[1])
        assert entries == [(reader.report_line, REPORT), (expected[2], reader.entry)]
        # nothing written, and an earlier image left whole
        assert tree(tmpdir) == before
