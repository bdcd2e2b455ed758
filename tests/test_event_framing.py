# Event files' framing and the decoder's bounds, on records made by hand: the CRC-32C and its
# mask, payloads that hold no scalar, every order of an event's fields, lengths past the
# limit and a damaged length, and a file of hostile bytes.
import struct

import pytest

import log.rawlog as rawlog
from event_fixtures import (delimited, event, frame, key, masked, read_events, record,
                            simple_value, varint)
from isolated import run_script


def test_crc32c_and_its_mask_are_the_framings():
    """The check values of CRC-32C, and a frame the reader takes: the sums computed here and
    by the reader (on the instruction where the CPU has it) agree."""
    from event_fixtures import crc32c
    assert crc32c(b'123456789') == 0xe3069283
    assert crc32c(b'\0' * 32) == 0x8a9136aa
    assert masked(b'') == ((0 >> 15 | (0 << 17)) + 0xa282ead8) & 0xffffffff
    assert rawlog.looks_events(frame(b'x')) and not rawlog.looks_events(b'I0101 00:00:00.000')
    assert not rawlog.looks_events(frame(b'x')[:11])
    assert isinstance(rawlog.CRC32C_IN_HARDWARE, bool)


def events_file(tmpdir, data, name='events.out.tfevents.1'):
    path = str(tmpdir.join(name))
    with open(path, 'wb') as f:
        f.write(data)
    return path


# Payloads that are no Event, or hold values that are no scalar: each record skipped (the
# malformed counted as corrupt), the records around it read.
HOSTILE_PAYLOADS = [
    ('a length past the end', key(5, 2) + varint(1 << 40), 1),
    ('a varint of 11 bytes', key(2, 0) + b'\xff' * 10 + b'\x01', 1),
    ('a group', key(4, 3), 1),
    ('field number 0', key(0, 0) + b'\x00', 1),
    ('a value cut short', event(1, summary=[delimited(1, b'loss')[:-1] + key(2, 5)]), 0),
    ('a tensor with a dimension', event(1, summary=[
        delimited(1, b'loss') + delimited(9, delimited(1, delimited(1, b'scalars')))
        + delimited(8, key(1, 0) + varint(1) + delimited(2, delimited(2, key(1, 0) + varint(1)))
                    + key(5, 5) + struct.pack('<f', 1.0))]), 0),
    ('a string tensor', event(1, summary=[
        delimited(1, b'loss') + delimited(9, delimited(1, delimited(1, b'scalars')))
        + delimited(8, key(1, 0) + varint(7) + delimited(8, b'abc'))]), 0),
    ('content of the wrong size', event(1, summary=[
        delimited(1, b'loss') + delimited(9, delimited(1, delimited(1, b'scalars')))
        + delimited(8, key(1, 0) + varint(1) + delimited(4, b'\0\0\x80'))]), 0),
    ('a tensor of no declared plugin', event(1, summary=[
        delimited(1, b'other') + delimited(8, key(1, 0) + varint(1) + key(5, 5)
                                           + struct.pack('<f', 1.0))]), 0),
    ('an image only', event(1, summary=[delimited(1, b'img') + delimited(4, b'\x89PNG' * 99)]), 0),
]


@pytest.mark.parametrize('name, payload, corrupt', HOSTILE_PAYLOADS,
                         ids=[case[0] for case in HOSTILE_PAYLOADS])
def test_a_record_that_holds_no_scalar_is_skipped_and_the_rest_read(tmpdir, name, payload,
                                                                     corrupt):
    path = events_file(tmpdir, record(0, 1.0) + frame(payload) + record(2, 3.0))
    events = rawlog.Events(path)
    events.read()
    assert events.corrupt_records == corrupt
    assert read_events(path) == {'loss': [(0, 1.7e9, 1.0), (2, 1.7e9, 3.0)]}


def field_orders():
    """One event of two scalars at step 7, time 1.5e9 + 0.25, in every form the wire allows:
    as the writers order its fields, reordered, with an unknown field, a summary in two
    parts, and the value's fields swapped."""
    wall, step = key(1, 1) + struct.pack('<d', 1.5e9 + 0.25), key(2, 0) + varint(7)
    loss, acc = simple_value('loss', 0.5), simple_value('acc', 0.75)
    swapped = key(2, 5) + struct.pack('<f', 0.75) + delimited(1, b'acc')
    summary = delimited(5, delimited(1, loss) + delimited(1, acc))
    return [('as written', wall + step + summary),
            ('summary first', summary + step + wall),
            ('an unknown field', wall + key(15, 0) + varint(3) + step + summary),
            ('two summaries', wall + step + delimited(5, delimited(1, loss))
             + delimited(5, delimited(1, acc))),
            ('fields of a value swapped', wall + step + delimited(
                5, delimited(1, loss) + delimited(1, swapped)))]


@pytest.mark.parametrize('name, payload', field_orders(), ids=[n for n, _ in field_orders()])
def test_every_order_of_the_fields_gives_the_same_scalars(tmpdir, name, payload):
    path = events_file(tmpdir, frame(payload))
    assert read_events(path) == {'loss': [(7, 1.5e9 + 0.25, 0.5)],
                                 'acc': [(7, 1.5e9 + 0.25, 0.75)]}


def test_lengths_past_the_limit_are_skipped_unkept_and_a_damaged_length_resynchronised(tmpdir):
    # One byte over the limit; its data's CRC is never looked at, so none is made here.
    oversized = (frame(b'', length=rawlog.RECORD_LIMIT + 1)[:12]
                 + b'\0' * (rawlog.RECORD_LIMIT + 1) + b'\0' * 4)
    data = (record(0, 1.0) + oversized + record(2, 3.0)
            + b'\x07garbage between records\x00' + record(3, 4.0))
    path = events_file(tmpdir, data)
    events = rawlog.Events(path)
    events.read()
    assert (events.skipped_records, events.corrupt_records, events.offset) == (1, 1, len(data))
    assert [s for s, _, _ in read_events(path)['loss']] == [0, 2, 3]
    # A length of 2^62 that passes its CRC: everything after it is inside that record, which
    # is neither waited for in memory nor allocated.
    huge = events_file(tmpdir, record(0, 1.0) + frame(b'', length=1 << 62) + record(1, 2.0),
                       name='events.out.tfevents.2')
    events = rawlog.Events(huge)
    events.read()
    assert events.skipped_records == 1 and events.events == 1


def test_a_file_of_hostile_bytes_does_not_crash_the_reader(tmpdir):
    """Random bytes, random frames around random payloads and mutated real records, read
    whole and byte by byte in a child interpreter: the same counts both ways."""
    result = run_script(tmpdir, """
        import json, random, sys
        import log.rawlog as rawlog
        from event_fixtures import event, frame, simple_value
        rng = random.Random(31)
        good = b''.join(frame(event(s, summary=[simple_value('t%d' % (s % 3), s)]))
                        for s in range(40))
        counts = []
        for case in range(60):
            if case % 3 == 0:
                data = bytes(bytearray(rng.getrandbits(8) for _ in range(rng.randint(0, 400))))
            elif case % 3 == 1:
                data = b''.join(frame(bytes(bytearray(rng.getrandbits(8) for _ in range(
                    rng.randint(0, 60))))) for _ in range(8))
            else:
                mutated = bytearray(good)
                for _ in range(5):
                    mutated[rng.randrange(len(mutated))] = rng.getrandbits(8)
                data = bytes(mutated)
            path = sys.argv[2] + '/events.out.tfevents.%d' % case
            with open(path, 'wb') as f:
                f.write(data)
            whole = rawlog.Events(path)
            whole.read()
            with open(path, 'wb') as f:
                pass
            piecewise = rawlog.Events(path)
            piecewise.read()
            for i in range(len(data)):
                with open(path, 'ab') as f:
                    f.write(data[i:i + 1])
                piecewise.read()
            seen = [(e.events, e.corrupt_records, e.skipped_records, e.offset,
                     e.series('scalars')[0] if e.series_tables() else ())
                    for e in (whole, piecewise)]
            counts.append(seen[0] == seen[1])
        with open(sys.argv[1], 'w') as f:
            json.dump(counts, f)
    """, str(tmpdir))
    assert result == [True] * 60
