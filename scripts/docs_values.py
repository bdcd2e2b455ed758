"""The constants that the reference pages quote, kept in step with the code.

A page quotes a constant between two markers that name its home:

    <!-- value log.rawlog.LINE_LIMIT bytes -->1 MiB<!-- /value -->
    <!-- value cpp:src/rawlog/json_lines.h:kNumberLimit count -->2,097,152<!-- /value -->

The first word is a Python name (module.attribute, attributes after it) or
cpp:FILE:NAME, a constexpr of a C++ source whose value is plain arithmetic; the second,
how the value is written (FORMATS below, 'g' when left out). `--check` reports every quote
that differs from the code and exits 1; without it the pages are rewritten in place.
Run from the repository's root with the package built: PYTHONPATH=build/X.Y.
"""
from __future__ import print_function

import ast
import importlib
import io
import operator
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PAGES = ['README.md', 'docs']

MARKER = re.compile(r'<!-- value (?P<name>\S+)(?: (?P<form>\w+))? -->(?P<text>.*?)<!-- /value -->',
                    re.S)


def _bytes(value):
    for unit, size in (('GiB', 1 << 30), ('MiB', 1 << 20), ('KiB', 1 << 10)):
        if value >= size and value % size == 0:
            return '%d %s' % (value // size, unit)
    return '%d bytes' % value


FORMATS = {
    'g': lambda value: '%g' % value if isinstance(value, float) else str(value),
    'count': lambda value: '{:,}'.format(value),
    'bytes': _bytes,
    'seconds': lambda value: '%g s' % value,
    'percent': lambda value: '%g %%' % (value * 100),
    'words': lambda value: ', '.join(str(item) for item in value),
    'code': lambda value: ', '.join('`%s`' % (item,) for item in value),
}


def python_value(name):
    parts = name.split('.')
    for split in range(len(parts) - 1, 0, -1):
        try:
            value = importlib.import_module('.'.join(parts[:split]))
        except ImportError:
            continue
        for attribute in parts[split:]:
            value = value[attribute] if isinstance(value, dict) else getattr(value, attribute)
        return value
    raise LookupError('%s: no module of that name' % name)


ARITHMETIC = {ast.Add: operator.add, ast.Sub: operator.sub, ast.Mult: operator.mul,
              ast.FloorDiv: operator.floordiv, ast.LShift: operator.lshift}


def _arithmetic(node):
    if isinstance(node, ast.BinOp) and type(node.op) in ARITHMETIC:
        return ARITHMETIC[type(node.op)](_arithmetic(node.left), _arithmetic(node.right))
    if isinstance(node, ast.Num if sys.version_info[0] < 3 else ast.Constant):
        return node.n if sys.version_info[0] < 3 else node.value
    raise ValueError('not plain arithmetic')


def cpp_value(name):
    _, path, constant = name.split(':')
    with io.open(os.path.join(ROOT, path), encoding='utf-8') as source:
        text = source.read()
    found = re.search(r'constexpr\s[^=;]*\b%s\s*=\s*([^;]+);' % re.escape(constant), text)
    if not found:
        raise LookupError('%s: no constexpr %s in %s' % (name, constant, path))
    expression = re.sub(r'(?<=\d)(?:[uU][lL]{0,2}|[lL]{1,2}[uU]?)\b', '', found.group(1))
    expression = re.sub(r'\b(?:std::)?size_t\s*[({]([^)}]*)[)}]', r'(\1)', expression)
    return _arithmetic(ast.parse(expression.strip(), mode='eval').body)


def quoted(name, form):
    value = cpp_value(name) if name.startswith('cpp:') else python_value(name)
    return FORMATS[form or 'g'](value)


def pages():
    for page in PAGES:
        path = os.path.join(ROOT, page)
        if os.path.isdir(path):
            for name in sorted(os.listdir(path)):
                if name.endswith('.md'):
                    yield os.path.join(path, name)
        else:
            yield path


def mend(text):
    """The page's text with every quote as the code has it, and the quotes that differed."""
    stale = []

    def current(match):
        value = quoted(match.group('name'), match.group('form'))
        if value != match.group('text'):
            stale.append((match.group('name'), match.group('text'), value))
        form = ' ' + match.group('form') if match.group('form') else ''
        return '<!-- value %s%s -->%s<!-- /value -->' % (match.group('name'), form, value)
    return MARKER.sub(current, text), stale


def main(argv):
    check = argv[1:] == ['--check']
    failed = False
    for path in pages():
        with io.open(path, encoding='utf-8') as page:
            text = page.read()
        mended, stale = mend(text)
        for name, was, value in stale:
            print('%s: %s is %s, quoted as %s' % (os.path.relpath(path, ROOT), name, value, was))
            failed = True
        if stale and not check:
            with io.open(path, 'w', encoding='utf-8') as page:
                page.write(mended)
    return 1 if failed and check else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
