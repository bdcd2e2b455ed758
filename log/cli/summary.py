"""--summary: the runs as text, without drawing: a line per series (run, table, name,
records, first and last iteration, last value, minimum and its iteration), then a line per
run saying where it stands. The quick look over ssh."""
HEADER = ('run', 'table', 'name', 'records', 'first', 'last', 'last value', 'minimum', 'at')


def number(value):
    return '%.6g' % value


def iteration(value):
    return '%d' % value


def row(label, s):
    """One series' cells: of its records, the last value as printed (nan too), and the
    least finite value at its first iteration."""
    import numpy as np
    cells = [label, s.table, s.name, '%d' % s.records()]
    if not len(s.values):
        return cells + ['-'] * 5
    cells += [iteration(s.iters[0]), iteration(s.iters[-1]), number(s.values[-1])]
    finite = np.nonzero(np.isfinite(s.values))[0]
    if len(finite):
        least = finite[np.argmin(s.values[finite])]
        cells += [number(s.values[least]), iteration(s.iters[least])]
    else:
        cells += ['-', '-']
    return cells


def text(views):
    rows = [HEADER] + [row(view.label, s) for view in views for s in view.series]
    widths = [max(len(r[i]) for r in rows) for i in range(len(HEADER))]
    lines = ['  '.join(cell.ljust(width) for cell, width in zip(r, widths)).rstrip()
             for r in rows]
    lines += ['%s: %s' % (view.label, view.where()) for view in views]
    return ''.join(line + '\n' for line in lines)
