# Event files for the tests: written by the real writers (tensorboardX, tensorboard's own),
# read back by tensorboard's EventAccumulator as the oracle; and records framed by hand
# (a CRC-32C of our own here, not the reader's) for the cases no writer makes.
import glob
import os
import struct


def _crc_table():
    table = []
    for i in range(256):
        crc = i
        for _ in range(8):
            crc = (crc >> 1) ^ (0x82f63b78 if crc & 1 else 0)
        table.append(crc)
    return table


CRC_TABLE = _crc_table()


def crc32c(data):
    crc = 0xffffffff
    for byte in bytearray(data):
        crc = (crc >> 8) ^ CRC_TABLE[(crc ^ byte) & 0xff]
    return crc ^ 0xffffffff


def masked(data):
    crc = crc32c(data)
    return (((crc >> 15) | (crc << 17)) + 0xa282ead8) & 0xffffffff


def frame(payload, length=None):
    """One TFRecord of payload (its length field given, or its own)."""
    head = struct.pack('<Q', len(payload) if length is None else length)
    return (head + struct.pack('<I', masked(head)) + payload
            + struct.pack('<I', masked(payload)))


# The protocol-buffer wire format, by hand.
def varint(n):
    n &= (1 << 64) - 1
    out = bytearray()
    while True:
        byte = n & 0x7f
        n >>= 7
        out.append(byte | (0x80 if n else 0))
        if not n:
            return bytes(out)


def key(number, wire_type):
    return varint(number << 3 | wire_type)


def delimited(number, data):
    return key(number, 2) + varint(len(data)) + data


def event(step, wall_time=1.7e9, summary=None, extra=b''):
    """An Event: wall_time (1), step (2), a Summary (5) of values given as bytes."""
    data = key(1, 1) + struct.pack('<d', wall_time) + key(2, 0) + varint(step)
    if summary is not None:
        data += delimited(5, b''.join(delimited(1, v) for v in summary))
    return data + extra


def simple_value(tag, value):
    return delimited(1, tag.encode()) + key(2, 5) + struct.pack('<f', value)


def tensorboard_or_skip():
    """tensorboard's writer and reader (Python 3 only)."""
    import pytest
    return (pytest.importorskip('tensorboardX'),
            pytest.importorskip('tensorboard.backend.event_processing.event_accumulator'))


def accumulated(path):
    """{tag: [(step, wall_time, value)]} that EventAccumulator reads from a file or a
    directory: its scalars, and its tensors that hold one number (TF2's scalars)."""
    import numpy as np
    from tensorboard.backend.event_processing.event_accumulator import EventAccumulator
    from tensorboard.util import tensor_util
    reader = EventAccumulator(path, size_guidance={'scalars': 0, 'tensors': 0, 'images': 0,
                                                   'histograms': 0})
    reader.Reload()
    found = {}
    tags = reader.Tags()
    for tag in tags['scalars']:
        found[tag] = [(e.step, e.wall_time, float(e.value)) for e in reader.Scalars(tag)]
    for tag in tags['tensors']:
        values = [(e.step, e.wall_time, tensor_util.make_ndarray(e.tensor_proto))
                  for e in reader.Tensors(tag)]
        if all(np.ndim(v) == 0 and np.issubdtype(v.dtype, np.number) for _, _, v in values):
            found[tag] = [(s, w, float(v)) for s, w, v in values]
    return found


def only_file(directory):
    files = glob.glob(os.path.join(str(directory), '*tfevents*'))
    assert len(files) == 1, files
    return files[0]


def read_events(path):
    """{tag: [(step, wall_time, value)]} as log.rawlog.Events reads the file."""
    from log import rawlog  # imported on use: the fuzzer's seeds take the framing alone
    events = rawlog.Events(path)
    events.read()
    if 'scalars' not in events.series_tables():
        return {}
    tags, steps, seconds, values, printed = events.series('scalars')
    return dict((tag, [(int(steps[r]), seconds[r], values[i][r]) for r in range(len(steps))
                       if bytearray(printed[i])[r]])
                for i, tag in enumerate(tags))


def record(step, value, tag='loss'):
    """One framed event of one scalar."""
    return frame(event(step, summary=[simple_value(tag, value)]))
