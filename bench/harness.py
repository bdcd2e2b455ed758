"""What every benchmark here shares: where a run's files go, worker processes, counting under
callgrind and reading its dumps, timing, and the tables' format."""
from __future__ import division, print_function

import glob
import os
import re
import subprocess
import sys
import timeit

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
# The build of the interpreter that runs this (make bench names it: build/ or build/X.Y/).
BUILD = os.environ.get('TRENDCHART_BUILD') or os.path.join(ROOT, 'build')
OUT = os.path.join(BUILD, 'bench')
CALLGRIND_DIR = os.path.join(OUT, 'callgrind')

timer = timeit.default_timer


def make_dir(path):
    if not os.path.isdir(path):
        os.makedirs(path)


def have(program):
    return any(os.access(os.path.join(d, program), os.X_OK)
               for d in os.environ.get('PATH', '').split(os.pathsep))


# --- worker processes -------------------------------------------------------------------------
# Each measurement runs in a process of its own: `python bench/SCRIPT --worker KIND ARGS...`.

def python_env():
    env = dict(os.environ)
    env['PYTHONPATH'] = os.pathsep.join([BUILD] + [p for p in [env.get('PYTHONPATH')] if p])
    env['MPLBACKEND'] = 'Agg'
    env['PYTHONHASHSEED'] = '0'
    return env


def worker(script, kind, *arguments, **options):
    """The standard output of the worker KIND of bench/SCRIPT, run under options['prefix']."""
    command = options.get('prefix', []) + [sys.executable, os.path.join(HERE, script),
                                           '--worker', kind] + [str(a) for a in arguments]
    return subprocess.check_output(command, env=python_env(), cwd=ROOT,
                                   universal_newlines=True)


def worker_request():
    """(KIND, [ARGUMENT...]) of a worker's command line."""
    if len(sys.argv) < 3 or sys.argv[1] != '--worker':
        sys.exit('usage: %s --worker KIND [ARGUMENT...]' % os.path.basename(sys.argv[0]))
    return sys.argv[2], sys.argv[3:]


def no_worker(kind):
    sys.exit('bench: no worker %r' % kind)


# --- callgrind --------------------------------------------------------------------------------

def can_count():
    return have('valgrind') and have('callgrind_annotate')


def markers():
    """bench/callgrind_marks.c, built into the build's bench/: zero() and dump(label)."""
    if OUT not in sys.path:
        sys.path.insert(0, OUT)
    import callgrind_marks
    return callgrind_marks


def counted_worker(name, script, kind, *arguments):
    """Runs a worker under callgrind; its dumps replace the earlier ones of NAME."""
    make_dir(CALLGRIND_DIR)
    for path in glob.glob(os.path.join(CALLGRIND_DIR, name + '.out*')):
        os.remove(path)
    worker(script, kind, *arguments, prefix=[
        'valgrind', '--tool=callgrind', '--quiet', '--compress-strings=no',
        '--callgrind-out-file=' + os.path.join(CALLGRIND_DIR, name + '.out')])


def dump_files(name):
    """{label: path} of the callgrind dumps of NAME."""
    files = {}
    for path in glob.glob(os.path.join(CALLGRIND_DIR, name + '.out.*')):
        with open(path) as f:
            for line in f:
                match = re.match(r'desc: Trigger: Client Request: (\S+)', line)
                if match:
                    files[match.group(1)] = path
                    break
    return files


def dump_total(path):
    """The instructions of one dump."""
    with open(path) as f:
        return next(int(line.split()[1]) for line in f if line.startswith('summary:'))


ANNOTATE_LINE = re.compile(r'^\s*([\d,]+) \(\s*[\d.]+%\)\s+(.*)$')


def short_name(text):
    """'file:function [object]' -> ('function', 'object'), C++ names without their namespace
    and parameter list, recursion levels merged."""
    match = re.match(r'^(\?\?\?|[^:\s]*):(.*?)(?: \[([^\]]*)\])?$', text)
    function, obj = (match.group(2), match.group(3) or '') if match else (text, '')
    function = re.sub(r"'\d+$", '', function)
    if 'trendchart::' in function:
        function = re.sub(r'\(anonymous namespace\)::', '', function)
        function = re.sub(r'\(.*$', '', function)
    return function, os.path.basename(obj)


def profile(path, inclusive):
    """{(function, object): Ir} of one dump, without the frames that enclose the whole loop
    (callgrind charges them with what ran below them while counting was on)."""
    output = subprocess.check_output(
        ['callgrind_annotate', '--inclusive=%s' % ('yes' if inclusive else 'no'),
         '--threshold=100', path], universal_newlines=True)
    total = None
    costs = {}
    for line in output.splitlines():
        match = ANNOTATE_LINE.match(line)
        if not match:
            continue
        cost = int(match.group(1).replace(',', ''))
        if match.group(2) == 'PROGRAM TOTALS':
            total = cost
            continue
        if total and cost >= 0.99 * total:
            continue
        key = short_name(match.group(2))
        costs[key] = costs.get(key, 0) + cost
    return total or 0, costs


# --- timing -----------------------------------------------------------------------------------

def best_time(function, repeats):
    """The fewest seconds of `repeats` calls of function()."""
    times = []
    for _ in range(repeats):
        start = timer()
        function()
        times.append(timer() - start)
    return min(times)


def median(values):
    ordered = sorted(values)
    middle = len(ordered) // 2
    return ordered[middle] if len(ordered) % 2 else (ordered[middle - 1] + ordered[middle]) / 2


# --- the tables (Markdown) --------------------------------------------------------------------

def table(header, rows):
    lines = ['| ' + ' | '.join(header) + ' |',
             '|' + '|'.join('---' if i == 0 else '---:' for i in range(len(header))) + '|']
    # An empty last cell as '| |'.
    lines += [('| ' + ' | '.join(row)).rstrip() + ' |' for row in rows]
    return '\n'.join(lines)


def ratio(a, b):
    return '%.2f' % (a / b) if a and b else 'n/a'


def fine_ratio(a, b):
    return '%.4f' % (a / b) if a and b else 'n/a'


def instructions(value):
    return '{:,.0f}'.format(value) if value is not None else 'n/a'


def microseconds(value):
    return '%.2f' % (value * 1e6) if value is not None else 'n/a'
