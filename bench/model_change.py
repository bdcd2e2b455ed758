# -*- coding: utf-8 -*-
"""Two checkouts of the project, before and after a change, timed on the same command lines in
alternating rounds (median, min, after/before), each in a process of its own:
  a  --summary of a generated 10^6-line raw log
  b  the one-shot chart of that log
  c  the one-shot chart of a generated 41 MB raw log of 10 stages (target after: < 4 s)
  d  the one-shot chart of the real raw logs against bench/plain_script.py (target tool/script
     <= 1.0)
  e  --summary of detector-d.raw.log, and whether it imports matplotlib (it must not)
The short cases (a, d, e) run thrice --rounds. Each run gets a fresh temp directory holding
(a hard link to) its log, so the tables one run writes beside the log never meet another.
--profile SIDE runs the chosen cases once under cProfile instead and prints the top functions.

Usage: .venv-3.12/bin/python bench/model_change.py --before /tmp/before --after . --rounds 5
       [--cases a,b,c,d,e] [--profile before|after] [--top 10] [--python PY --build X.Y]
Each checkout needs `make build PYTHON=3.12` (build/3.12/); runs take the checkout as working
directory, as `python -m log` from its tree does. Profile under 3.11 (make setup build
PYTHON=3.11, then --python .venv-3.11/bin/python --build 3.11): 3.12.1's cProfile loses the
outer frames and misplaces time."""
import argparse
import os
import pstats
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import make_logs

HERE = os.path.dirname(os.path.abspath(__file__))
REAL = os.path.normpath(make_logs.REAL)
REAL_LOGS = ('detector-d.raw.log', 'classifier-b.raw.log')
RUNS = '/tmp/model_change_runs'
HEAVY = ('matplotlib', 'pandas', 'numpy')
SHORT, SHORT_ROUNDS = 'ade', 3   # the cases of well under a second: thrice the rounds
TARGETS = {'c': 'after median < 4 s', 'd': 'after tool/script <= 1.0',
           'e': 'after --summary imports no matplotlib'}


class Side(object):
    """One checkout: its working directory, its build and the interpreter."""

    def __init__(self, name, root, python, version):
        self.name = name
        self.root = os.path.abspath(root)
        self.python = python
        build = os.path.join(self.root, 'build', version)
        if not os.path.isdir(os.path.join(build, 'log')):
            sys.exit('%s: no %s/log; run make build PYTHON=%s there' % (name, build, version))
        self.env = dict(os.environ, PYTHONPATH=build)

    def command(self, args, pre=()):
        return [self.python] + list(pre) + ['-m', 'log'] + list(args)


def run(cmd, cwd, env=None):
    """Wall seconds of one process; its stderr when it fails is fatal."""
    t = time.perf_counter()
    p = subprocess.run(cmd, cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - t
    if p.returncode:
        sys.exit('failed (%d): %s\n%s' % (p.returncode, ' '.join(cmd), p.stderr.decode()[-2000:]))
    return elapsed, p.stderr.decode()


class Fresh(object):
    """A new directory holding the log under its own name; removed afterwards."""

    def __init__(self, log):
        self.log = log

    def __enter__(self):
        os.makedirs(RUNS, exist_ok=True)
        self.dir = tempfile.mkdtemp(dir=RUNS)
        path = os.path.join(self.dir, os.path.basename(self.log))
        try:
            os.link(self.log, path)
        except OSError:
            shutil.copyfile(self.log, path)
        return path, os.path.join(self.dir, 'chart.png')

    def __exit__(self, *exc):
        shutil.rmtree(self.dir, ignore_errors=True)


# --- the cases: each a list of (label, log, args(log, image)) run by both sides ---------------

def summary(log, image):
    return [log, '--summary']


def chart(log, image):
    return [log, '--no-show', '--output', image]


def cases():
    return {
        'a': [('a summary 10^6 lines', make_logs.long_log, summary)],
        'b': [('b chart 10^6 lines', make_logs.long_log, chart)],
        'c': [('c chart 10 stages 41 MB', make_logs.stages_log, chart)],
        'd': [('d chart ' + name, lambda n=name: os.path.join(REAL, n), chart)
              for name in REAL_LOGS],
        'e': [('e summary detector-d', lambda: os.path.join(REAL, REAL_LOGS[0]), summary)],
    }


def plain(python, log, image):
    return [python, os.path.join(HERE, 'plain_script.py'), log, image]


def timed(side, log, args):
    with Fresh(log) as (path, image):
        return run(side.command(args(path, image)), side.root, side.env)[0]


def timed_plain(python, log):
    with Fresh(log) as (path, image):
        return run(plain(python, path, image), HERE)[0]


# --- imports ------------------------------------------------------------------------------------

# Run by -c in place of -m log: prints, at matplotlib's first import, the project's frames that
# import it (innermost last).
SPY = r"""
import runpy, sys, traceback
class Spy(object):
    def find_spec(self, name, path=None, target=None):
        if name == 'matplotlib':
            sys.meta_path.remove(self)
            for f in traceback.extract_stack():
                if '/log/' in f.filename and '__main__' not in f.filename:
                    sys.stderr.write('SPY %s:%d %s\n' % (
                        f.filename.rsplit('/log/', 1)[1], f.lineno, f.name))
sys.meta_path.insert(0, Spy())
sys.argv[0] = 'log'
runpy.run_module('log', run_name='__main__', alter_sys=True)
"""


def import_times(side, log):
    """{module: cumulative ms} of the heavy packages a --summary run imports, the total, and
    the project's frames (log/...) from which matplotlib is first imported."""
    with Fresh(log) as (path, image):
        err = run(side.command(summary(path, image), pre=('-X', 'importtime')),
                  side.root, side.env)[1]
        spied = run([side.python, '-c', SPY] + summary(path, image), side.root, side.env)[1]
    found, total = {}, 0.0
    for line in err.splitlines():
        m = re.match(r'import time:\s+\d+ \|\s+(\d+) \|( +)(\S+)$', line)
        if not m:
            continue
        name, ms = m.group(3), int(m.group(1)) / 1000.0
        total += ms if len(m.group(2)) == 1 else 0
        if name in HEAVY and name not in found:
            found[name] = ms
    via = [line[4:] for line in spied.splitlines() if line.startswith('SPY ')]
    return found, total, via


# --- report ---------------------------------------------------------------------------------------

def fmt(seconds):
    return '%8.3f s' % seconds


def report(label, times):
    b, a = times['before'], times['after']
    print('%-28s before median %s min %s | after median %s min %s | after/before %.2f (min %.2f)'
          % (label, fmt(statistics.median(b)), fmt(min(b)), fmt(statistics.median(a)),
             fmt(min(a)), statistics.median(a) / statistics.median(b), min(a) / min(b)))
    sys.stdout.flush()


def bench(sides, chosen, rounds):
    table = cases()
    for key in chosen:
        for label, log_of, args in table[key]:
            log = log_of()
            with open(log, 'rb') as f:   # into the page cache before the first timed run
                while f.read(1 << 24):
                    pass
            times = {s.name: [] for s in sides}
            times['script'] = []
            for _ in range(rounds * (SHORT_ROUNDS if key in SHORT else 1)):
                for s in sides:
                    times[s.name].append(timed(s, log, args))
                if key == 'd':
                    times['script'].append(timed_plain(sides[0].python, log))
            report(label, times)
            after = statistics.median(times['after'])
            met = after < 4.0
            if key == 'd':
                script = statistics.median(times['script'])
                met = after / script <= 1.0
                print('%-28s plain script median %s min %s | tool/script before %.2f after %.2f'
                      % ('', fmt(script), fmt(min(times['script'])),
                         statistics.median(times['before']) / script, after / script))
            if key == 'e':
                for s in sides:
                    found, total, via = import_times(s, log)
                    met = 'matplotlib' not in found
                    print('%-28s %-6s imports matplotlib: %s; import ms: %s; all imports %.0f ms'
                          % ('', s.name, 'yes (from %s)' % ' > '.join(via) if via else
                             'yes' if 'matplotlib' in found else 'no',
                             ', '.join('%s %.0f' % (m, found[m]) for m in HEAVY if m in found)
                             or 'none heavy', total))
            if key in TARGETS:
                print('%-28s target: %s: %s' % ('', TARGETS[key], 'met' if met else 'NOT met'))


def profile(side, chosen, top):
    """Each chosen case once under cProfile: top functions by cumulative and by own time."""
    table = cases()
    os.makedirs(RUNS, exist_ok=True)
    for key in chosen:
        for label, log_of, args in table[key]:
            out = os.path.join(RUNS, 'profile-%s-%s.prof' % (
                side.name, re.sub(r'[^\w.^-]+', '_', label)))
            with Fresh(log_of()) as (path, image):
                cmd = side.command(args(path, image), pre=('-m', 'cProfile', '-o', out))
                elapsed = run(cmd, side.root, side.env)[0]
            print('=== %s, %s, under cProfile %.2f s (%s)' % (label, side.name, elapsed, out))
            print('--- the project\'s own functions by cumulative time')
            ours = pstats.Stats(out, stream=sys.stdout).sort_stats('cumulative')
            ours.print_stats(os.sep + 'log' + os.sep, top)
            stats = pstats.Stats(out, stream=sys.stdout).strip_dirs()
            print('--- every function by cumulative time, then by own time')
            stats.sort_stats('cumulative').print_stats(top)
            stats.sort_stats('tottime').print_stats(top)


def main():
    p = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    p.add_argument('--before', required=True, help='the checkout before the change')
    p.add_argument('--after', required=True, help='the checkout after the change')
    p.add_argument('--rounds', type=int, default=5)
    p.add_argument('--cases', default='a,b,c,d,e')
    p.add_argument('--python', default=sys.executable, help='the interpreter of both sides')
    p.add_argument('--build', default='3.12', metavar='X.Y', help="the sides' build/X.Y")
    p.add_argument('--profile', choices=('before', 'after'),
                   help='profile this side once per case instead of timing both')
    p.add_argument('--top', type=int, default=10, help='functions shown per profile')
    o = p.parse_args()
    chosen = [c for c in o.cases.split(',') if c]
    unknown = set(chosen) - set(cases())
    if unknown:
        p.error('unknown cases: %s' % ', '.join(sorted(unknown)))
    roots = {'before': o.before, 'after': o.after}
    if o.profile:
        profile(Side(o.profile, roots[o.profile], o.python, o.build), chosen, o.top)
        return
    sides = [Side(n, roots[n], o.python, o.build) for n in ('before', 'after')]
    for s in sides:   # untimed: compiles the .pyc files and fills matplotlib's caches
        with Fresh(os.path.join(REAL, REAL_LOGS[1])) as (path, image):
            run(s.command(chart(path, image)), s.root, s.env)
    print('%d rounds, before %s, after %s, %s' % (o.rounds, sides[0].root, sides[1].root,
                                                 o.python))
    bench(sides, chosen, o.rounds)


if __name__ == '__main__':
    main()
