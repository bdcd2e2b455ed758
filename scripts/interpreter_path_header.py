"""Writes the C++ header that tells log.trendchart which path to take, made from the table of
the interpreter versions whose private layout its fast path knows (scripts/fast-path-versions,
one X.Y a line):

    python scripts/interpreter_path_header.py scripts/fast-path-versions OUT.h

The header sets TRENDCHART_FAST_PATH to 1 when the interpreter headers it is compiled against
are of a version in the table, built with the interpreter lock (the table's layouts are
those builds'), and TRENDCHART_PUBLIC_API is not defined; to 0 otherwise: any other version,
or a free-threaded build, takes the public path with no edit. Runs on 2.7 and 3.
"""
import re
import sys


def versions(path):
    with open(path) as f:
        found = f.read().split()
    for version in found:
        if not re.match(r'^[0-9]+\.[0-9]+$', version):
            sys.exit('%s: %r is no X.Y version' % (path, version))
    return found


def header(known):
    tests = ['(PY_MAJOR_VERSION == %s && PY_MINOR_VERSION == %s)' % tuple(v.split('.'))
             for v in known] or ['0']
    return ''.join([
        '// Made by scripts/interpreter_path_header.py from scripts/fast-path-versions: change\n',
        '// that file. 1: the fast path, whose private layout is known for this version.\n',
        '#pragma once\n\n',
        '#if !defined(TRENDCHART_PUBLIC_API) && !defined(Py_GIL_DISABLED) && \\\n'
        '    (%s)\n' % ' || \\\n     '.join(tests),
        '#define TRENDCHART_FAST_PATH 1\n',
        '#else\n',
        '#define TRENDCHART_FAST_PATH 0\n',
        '#endif\n'])


def main(table, out):
    text = header(versions(table))
    with open(out, 'w') as f:
        f.write(text)


if __name__ == '__main__':
    if len(sys.argv) != 3:
        sys.exit('usage: %s scripts/fast-path-versions OUT.h' % sys.argv[0])
    main(sys.argv[1], sys.argv[2])
