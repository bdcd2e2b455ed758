"""Writes the C++ header of log/schemas.py, which the C++ sources include as "schemas.h":

    python scripts/schemas_header.py log/schemas.py OUT.h

For each table NAME: TRENDCHART_NAME_COLUMNS(X), one X(column) per column, and
TRENDCHART_NAME_USED(X) for the columns that its reader returns; TRENDCHART_SCHEMAS(X), one
X(NAME, "column", ...) per table, its columns as texts; TRENDCHART_COLUMN_NAMES(X), one
X(field, "text") per distinct column; the count TRENDCHART_FIXED_COLUMNS; and the texts
TRENDCHART_SOURCE_FILE and TRENDCHART_IMAGE_SUFFIX. Runs on 2.7 and 3.
"""
import json
import sys


def c_text(text):
    return json.dumps(text)  # the same escapes as a C string literal for ASCII


def x_macro(name, rows):
    return '#define %s(X) %s\n' % (name, ' '.join(rows) if rows else '')


def header(schemas):
    lines = ['// Made by scripts/schemas_header.py from log/schemas.py: change that file.\n',
             '#pragma once\n\n',
             '#define TRENDCHART_SOURCE_FILE %s\n' % c_text(schemas['SOURCE_FILE']),
             '#define TRENDCHART_IMAGE_SUFFIX %s\n' % c_text(schemas['IMAGE_SUFFIX']),
             '#define TRENDCHART_FIXED_COLUMNS %d\n' % len(schemas['FIXED_COLUMNS'])]
    distinct = []
    for name, columns in schemas['TABLES']:
        if tuple(columns[:len(schemas['FIXED_COLUMNS'])]) != tuple(schemas['FIXED_COLUMNS']):
            sys.exit('log/schemas.py: table %s does not start with the fixed columns' % name)
        upper = name.upper()
        lines.append(x_macro('TRENDCHART_%s_COLUMNS' % upper, ['X(%s)' % c for c in columns]))
        lines.append(x_macro('TRENDCHART_%s_USED' % upper,
                             ['X(%s)' % c for c in schemas['used_columns'](columns)]))
        distinct.extend(c for c in columns if c not in distinct)
    lines.append(x_macro('TRENDCHART_SCHEMAS',
                         ['X(%s)' % ', '.join([name] + [c_text(c) for c in columns])
                          for name, columns in schemas['TABLES']]))
    lines.append(x_macro('TRENDCHART_COLUMN_NAMES',
                         ['X(%s, %s)' % (c, c_text(c)) for c in distinct]))
    return ''.join(lines)


def main(source, target):
    schemas = {}
    with open(source) as f:
        exec(compile(f.read(), source, 'exec'), schemas)
    text = header(schemas)
    try:
        with open(target) as f:
            if f.read() == text:
                return  # unchanged: nothing that includes it is rebuilt
    except IOError:
        pass
    with open(target, 'w') as f:
        f.write(text)


if __name__ == '__main__':
    main(*sys.argv[1:])
