"""--summary: the runs as text or JSON lines, without drawing (nothing here imports
matplotlib): a line per series per stage (run, stage, table, name, records, first and last
iteration, last value, the best value and its iteration), then a line per run saying where
it stands. Best is the least value of a loss and the greatest of a score; a learning rate
has none. --sort NAME puts the runs in the order of that series' best value, the best
first. The quick look over ssh, and the same facts for a script."""
import datetime
import json

from log.cli.model.series import LOSS, SCORE

HEADER = ('run', 'stage', 'table', 'name', 'records', 'first', 'last', 'last value', 'best',
          'at')


def number(value):
    return '%.6g' % value


def iteration(value):
    return '%d' % value


def best_index(s):
    """The index of the series' best finite value, or None."""
    import numpy as np
    finite = np.nonzero(np.isfinite(s.values))[0]
    if not len(finite) or s.kind not in (LOSS, SCORE):
        return None
    pick = np.argmin if s.kind == LOSS else np.argmax
    return finite[pick(s.values[finite])]


def sort_series(view, name):
    """The run's series that --sort NAME names: its label (test accuracy, train_loss), else
    its printed name, the test table's first (what a run is judged by), then in order."""
    named = [s for s in view.series if s.label == name] or sorted(
        [s for s in view.series if s.name == name], key=lambda s: s.table != 'test')
    return named[0] if named else None


def sorted_runs(views, name):
    """The runs by the best value of their series NAME, the best first (the least loss, the
    greatest score), the runs without one last, ties in the order given; and whether any
    run had one."""
    ranked = []
    for order, view in enumerate(views):
        s = sort_series(view, name)
        best = best_index(s) if s is not None else None
        value = None if best is None else float(s.values[best])
        ranked.append(((value is None, 0 if value is None else
                        value if s.kind == LOSS else -value, order), view))
    ranked.sort(key=lambda pair: pair[0])
    return [view for _, view in ranked], any(not key[0] for key, _ in ranked)


def per_stage(view):
    """(stage, series of that stage's records) for every series that has records in it."""
    for stage in view.stages:
        for s in view.series:
            part = s.in_stage(stage.number - 1)
            if len(part.values) or len(view.stages) == 1:
                yield stage, part


def row(label, stage, s):
    cells = [label, stage.name, s.table, s.name, '%d' % s.records()]
    if not len(s.values):
        return cells + ['-'] * 5
    cells += [iteration(s.iters[0]), iteration(s.iters[-1]), number(s.values[-1])]
    best = best_index(s)
    if best is None:
        return cells + ['-', '-']
    return cells + [number(s.values[best]), iteration(s.iters[best])]


def text(views):
    rows = [HEADER] + [row(view.label, stage, s) for view in views
                       for stage, s in per_stage(view)]
    if all(len(view.stages) < 2 for view in views):
        rows = [r[:1] + r[2:] for r in rows]  # one stage a run: no column for it
    widths = [max(len(r[i]) for r in rows) for i in range(len(rows[0]))]
    lines = ['  '.join(cell.ljust(width) for cell, width in zip(r, widths)).rstrip()
             for r in rows]
    lines += ['%s: %s' % (view.label, view.where()) for view in views]
    return ''.join(line + '\n' for line in lines)


def finite(value):
    """A number JSON can carry, or None (JSON has no NaN)."""
    import math
    if value is None or math.isnan(value) or math.isinf(value):
        return None
    return float(value)


def whole(value):
    value = finite(value)
    return None if value is None else (int(value) if value == int(value) else value)


def iso_time(seconds):
    if seconds is None:
        return None
    return (datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=seconds)).isoformat()


def series_object(view, stage, s):
    best = best_index(s)
    empty = not len(s.values)
    return {'type': 'series', 'run': view.label, 'stage': stage.number,
            'stage_name': stage.name, 'table': s.table, 'name': s.name, 'kind': s.kind,
            'records': s.records(),
            'first': None if empty else whole(s.iters[0]),
            'last': None if empty else whole(s.iters[-1]),
            'last_value': None if empty else finite(s.values[-1]),
            'best': None if best is None else finite(s.values[best]),
            'best_at': None if best is None else whole(s.iters[best])}


def run_object(view):
    p = view.progress
    found = {'type': 'run', 'run': view.label, 'stages': len(view.stages),
             'iteration': whole(p.last_iteration), 'max_iter': whole(p.max_iter),
             'elapsed_seconds': finite(p.elapsed), 'rate': finite(p.rate),
             'last_record': iso_time(p.last_wall), 'corrupt_records': view.corrupt_records,
             'parameters': view.facts.parameters}
    if view.facts.stated:
        found['facts'] = view.facts.stated
    return found


def json_lines(views):
    objects = [series_object(view, stage, s) for view in views
               for stage, s in per_stage(view)]
    objects += [run_object(view) for view in views]
    return ''.join(json.dumps(o) + '\n' for o in objects)
