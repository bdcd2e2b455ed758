#!/usr/bin/env python
# Checks a built wheel's metadata against the facts that the tree writes once: its version
# is log/__init__.py's, it admits exactly the Python versions of scripts/python-versions
# (Requires-Python and the classifiers), it asks for numpy, pandas, matplotlib and Pillow on
# each of them, it carries the licence and the `trendchart` script, and it holds every file
# of the tree's log/ (a package or a data file left out of pyproject.toml would be missing).
#
#   scripts/check_wheel.py WHEEL       (with packaging importable, as build has it)
import email.parser
import os
import re
import sys
import zipfile

from packaging.requirements import Requirement
from packaging.specifiers import SpecifierSet

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RUNTIME = {'numpy', 'pandas', 'matplotlib', 'pillow'}
SCRIPT = 'trendchart = log.console:console_main'


def package_files():
    """The tree's files of the package, as a wheel names them (log/...)."""
    files = []
    for directory, subdirectories, names in os.walk(os.path.join(ROOT, 'log')):
        subdirectories[:] = [d for d in subdirectories if d != '__pycache__']
        for name in names:
            if not name.endswith(('.pyc', '.pyo', '.so')):
                path = os.path.relpath(os.path.join(directory, name), ROOT)
                files.append(path.replace(os.sep, '/'))
    return sorted(files)


def problems(wheel):
    with open(os.path.join(ROOT, 'scripts', 'python-versions')) as f:
        versions = f.read().split()
    with open(os.path.join(ROOT, 'log', '__init__.py')) as f:
        version = re.search(r"^__version__ = '([^']+)'$", f.read(), re.M).group(1)
    with zipfile.ZipFile(wheel) as archive:
        names = archive.namelist()
        info = [n for n in names if re.match(r'[^/]+\.dist-info/METADATA$', n)]
        if len(info) != 1:
            return ['no one .dist-info/METADATA but %s' % info]
        dist_info = info[0].split('/')[0]
        text = archive.read(info[0])
        # the headers only; 2.7's parser takes the bytes as they are
        metadata = email.parser.HeaderParser().parsestr(
            text if str is bytes else text.decode('utf-8'))
        entry_points = archive.read(dist_info + '/entry_points.txt').decode('utf-8')
    found = []
    if metadata['Version'] != version:
        found.append('version %s, log/__init__.py has %s' % (metadata['Version'], version))

    admitted = SpecifierSet(metadata['Requires-Python'] or '')
    # each version, and those just outside, which must be refused
    minors = [int(v.split('.')[1]) for v in versions if v.startswith('3.')]
    probes = versions + ['2.6', '3.0', '3.%d' % (min(minors) - 1), '3.%d' % (max(minors) + 1)]
    for probe in sorted(set(probes)):
        if (probe in admitted) != (probe in versions):
            found.append('Requires-Python %r %s %s' % (
                str(admitted), 'admits' if probe in admitted else 'refuses', probe))

    classified = sorted(c.rsplit(' :: ', 1)[1] for c in metadata.get_all('Classifier') or []
                        if re.match(r'Programming Language :: Python :: \d+\.\d+$', c))
    if classified != sorted(versions):
        found.append('classifiers name Python %s, not %s' % (classified, versions))

    requirements = [Requirement(r) for r in metadata.get_all('Requires-Dist') or []]
    for v in versions:
        wanted = set(r.name.lower() for r in requirements
                     if r.marker is None or r.marker.evaluate({'python_version': v}))
        if wanted != RUNTIME:
            found.append('on Python %s it requires %s, not %s' % (
                v, sorted(wanted), sorted(RUNTIME)))

    if not (metadata['License-Expression'] or metadata['License']):
        found.append('no licence in its metadata')
    if not any(re.match(re.escape(dist_info) + r'/(licenses/)?LICENSE$', n) for n in names):
        found.append('no LICENSE in %s' % dist_info)
    if SCRIPT not in entry_points.splitlines():
        found.append('no console script %r' % SCRIPT)
    found += ['no %s, which the tree has' % path for path in package_files() if path not in names]
    return found


def main(args):
    if len(args) != 1:
        sys.stderr.write('usage: %s WHEEL\n' % sys.argv[0])
        return 2
    found = problems(args[0])
    if found:
        sys.stderr.write('check_wheel: FAIL: %s\n' % args[0])
        for problem in found:
            sys.stderr.write('  %s\n' % problem)
        return 1
    print('check_wheel: ok: %s' % os.path.basename(args[0]))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
