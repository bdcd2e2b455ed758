# The table of cases on which the run chart and the live page must agree (chart_cases.json):
# smoothing across stages, the y range, stage placement, the learning rate's log axis. Read
# here into plain lists; a list may hold runs written short: {"fill": [VALUE, COUNT]},
# {"ramp": [COUNT, FIRST, LAST]} (evenly spaced, both ends in), {"count": N} (0 to N - 1);
# "nan", "inf" and "-inf" stand for those floats, which JSON lacks.
import json
import math
import os

PATH = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'chart_cases.json')
WORDS = {'nan': float('nan'), 'inf': float('inf'), '-inf': float('-inf')}
RELATIVE = 1e-9  # how near two numbers must be to agree


def expanded(items):
    """A list of the table as plain numbers (its short runs written out)."""
    import numpy as np
    if items is None:
        return None
    out = []
    for item in items:
        if isinstance(item, dict):
            (kind, args), = item.items()
            if kind == 'fill':
                out += [args[0]] * args[1]
            elif kind == 'ramp':
                out += np.linspace(args[1], args[2], args[0]).tolist()
            else:
                out += list(range(args))
        elif isinstance(item, list):
            out.append(expanded(item))
        else:
            out.append(WORDS.get(item, item))
    return out


def cases(group):
    """The cases of one group as (id, case), every list of numbers written out."""
    with open(PATH) as f:
        table = json.load(f)
    found = []
    for case in table[group]:
        plain = {}
        for key, value in case.items():
            if key == 'curves':
                value = [dict((k, expanded(v)) for k, v in curve.items())
                         if isinstance(curve, dict) else expanded(curve) for curve in value]
            elif isinstance(value, list):
                value = expanded(value)
            plain[key] = value
        found.append((case['id'], plain))
    return found


def agree(got, want):
    """Numbers, lists of numbers, None and booleans: equal, numbers within RELATIVE (a nan
    where a nan is)."""
    if isinstance(want, list):
        return isinstance(got, list) and len(got) == len(want) and all(
            agree(g, w) for g, w in zip(got, want))
    if want is None or isinstance(want, bool):
        return got is want or got == want and type(got) is type(want)
    if got is None or isinstance(got, bool):
        return False
    if math.isnan(want):
        return math.isnan(got)
    # math.isclose, which 2.7 lacks
    return got == want or abs(got - want) <= RELATIVE * max(abs(got), abs(want))
