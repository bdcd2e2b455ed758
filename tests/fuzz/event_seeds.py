"""Seeds of the event reader's fuzz target (events_fuzz.cpp), written into the directory
given: records of scalars, a TF2 tensor, a half-precision one and an image, both as payloads
for the target to frame and as a file framed here.

    python tests/fuzz/event_seeds.py DIR
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
from event_fixtures import delimited, event, frame, key, simple_value, varint  # noqa: E402

SCALARS = delimited(9, delimited(1, delimited(1, b'scalars')))
PAYLOADS = [
    event(3, summary=[simple_value('loss', 0.5), simple_value('acc', 0.25)]),
    event(4, summary=[delimited(1, b'm') + SCALARS + delimited(8, key(1, 0) + varint(2)
                      + delimited(2, b'') + key(6, 1) + struct.pack('<d', 1.5)),
                      delimited(1, b'img') + delimited(4, b'\x89PNG....')]),
    event(5, summary=[delimited(1, b'h') + SCALARS + delimited(8, key(1, 0) + varint(19)
                      + delimited(13, varint(15360)))]),
    event(6, summary=[delimited(1, b'm') + delimited(8, key(1, 0) + varint(1)
                      + delimited(4, struct.pack('<f', 2.5)))]),
]


def payloads(*chosen):
    return b''.join(bytearray([len(p)]) + p for p in chosen)


def main(directory):
    seeds = [b'\x09\x00\x1e' + payloads(*PAYLOADS),
             b'\x09\x01\x07' + payloads(PAYLOADS[2], PAYLOADS[0]),
             b'\x08\x00\x32' + b''.join(frame(p) for p in PAYLOADS),
             b'\x02\x00\x10' + b''.join(frame(p) for p in PAYLOADS)]
    for n, seed in enumerate(seeds):
        with open(os.path.join(directory, 'events-%d' % n), 'wb') as f:
            f.write(seed)
    print('fuzz: %d seeds of event records' % len(seeds))


if __name__ == '__main__':
    main(sys.argv[1])
