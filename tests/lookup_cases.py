# The changes that a kept lookup answer must see at the very next use: each case runs a
# reader or the report once, makes one change to what its lookups read, and reads again
# (the readers' cases are lookup_reader_cases.py, the report's method calls
# lookup_method_cases.py). Plain Python with no test framework, so that a fresh interpreter
# (one whose dict watcher ids are all taken) runs the same cases.
import sys

import lookup_method_cases
import lookup_reader_cases
from lookup_reader_cases import new_pandas, read

CASES = sorted((name[len('case_'):], function)
               for cases in (lookup_reader_cases, lookup_method_cases)
               for name, function in vars(cases).items() if name.startswith('case_'))


def run_cases(module):
    """{case: whether the reader saw every change}; the namespace is put back after each."""
    ns = module.__dict__
    saved = dict(ns)
    outcome = {}
    try:
        for name, case in CASES:
            ns['pd'] = new_pandas('first')
            seen = read(module) == ('iters', 'first') and read(module) == ('iters', 'first')
            outcome[name] = seen and case(module, ns)
            ns.clear()
            ns.update(saved)
    finally:
        ns.clear()
        ns.update(saved)
        # The interpreter's attribute cache holds the names set above (pd among them) until
        # other names push them out, which moves their reference counts later on.
        sys._clear_type_cache()
    return outcome
