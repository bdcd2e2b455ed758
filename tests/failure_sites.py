# The module's failure sites, in the order of its chief source, each with the reason when no
# Python code can make it fail; the native file and line that an annotated traceback entry
# names; and the run directory in which the failure-site cases call the module.
import collections
import os
import re

import pytest

from shared import FUNCTIONS
from versions import builtins

# The chief source, which holds every failure site of the module.
NATIVE_SOURCE = 'src/trendchart/trendchart.cpp'
INIT = 'init log.trendchart'
TRAIN_READER = FUNCTIONS['get_train_data'].entry
TEST_READER = FUNCTIONS['get_test_data'].entry
REPORT = FUNCTIONS['show_logs'].entry
# Globals the fakes replace or remove; none may come from the builtins.
GLOBALS = ('pd', 'plt', 'os', 'get_train_data', 'get_test_data')


# --- the sites ------------------------------------------------------------------

class Site(collections.namedtuple('Site', 'function statement nth')):
    """A failure site: the `nth` (from 1) failure statement FAIL(`statement`)
    in the definition of `function`."""


def init_site(statement, nth):
    return Site('inittrendchart', statement, nth)


def binding_site(nth):
    return Site('bind_and_run', 'f.first_line', nth)


def reader_site(statement, nth):
    return Site('read_log', statement, nth)


def report_site(statement, nth):
    return Site('report', statement, nth)


def os_path_site(nth):
    """The report's os.path steps, shared by the statements that ask os.path."""
    return Site('os_path_function', 'statement_line', nth)


EXHAUSTION = 'memory exhaustion only'
# Every failure site, in the order of the chief source; for a site that no
# Python code can make fail, the reason.
SITES = [
    (init_site(1, 1), None),  # the version check
    (init_site(1, 2), "the interpreter's shared empty tuple, made at its start"),
    (init_site(1, 3), "the interpreter's shared empty string"),
    (init_site(1, 4), 'the type is ready after the first run; readying it only allocates'),
    (init_site(1, 5), None),  # the module made
    (init_site(1, 6), 'a new module always has its dictionary'),
    (init_site(1, 7), None),  # the builtins module taken
    (init_site(1, 8), None),  # the settings module taken
    (init_site(1, 9), None),  # __builtins__ set
    (init_site(1, 10), EXHAUSTION),
    (init_site(1, 11), 'the hash of a byte string cannot fail'),
    (init_site(1, 12), "1, 10, 111, 211 and 212 are the interpreter's cached small integers"),
    (init_site(1, 13), EXHAUSTION),
    (init_site('f.first_line', 1), EXHAUSTION + ' (well-formed arguments)'),
    (init_site('f.first_line', 2), EXHAUSTION),
    (init_site(1, 14), None),  # import pandas
    (init_site(1, 15), None),  # bind pd
    (init_site(2, 1), EXHAUSTION),
    (init_site(2, 2), None),  # import matplotlib.pyplot
    (init_site(2, 3), None),  # bind plt
    (init_site(3, 1), None),  # import os
    (init_site(3, 2), None),  # bind os
    (init_site('f.first_line', 3), EXHAUSTION),
    (init_site('f.first_line', 4), None),  # bind each function
    (init_site(1, 16), EXHAUSTION),
    (init_site(1, 17), None),  # bind __test__
    (binding_site(1), None),  # wrong count
    (binding_site(2), None),  # a required parameter missing
    (binding_site(3), None),  # an unexpected keyword
    (reader_site('log.read_line', 1), None),  # pd
    (reader_site('log.read_line', 2), None),  # read_csv
    (reader_site('log.read_line', 3), EXHAUSTION),
    (reader_site('log.read_line', 4), None),  # read_csv()
    (reader_site('line', 1), None),  # pd
    (reader_site('line', 2), None),  # to_numeric
    (reader_site('line', 3), None),  # the column
    (reader_site('line', 4), None),  # values
    (reader_site('line', 5), EXHAUSTION),
    (reader_site('line', 6), None),  # the sample
    (reader_site('line', 7), None),  # to_numeric()
    (reader_site('log.result_line', 1), EXHAUSTION),
    (os_path_site(1), None),  # os
    (os_path_site(2), None),  # os.path
    (os_path_site(3), None),  # the function of os.path
    (report_site(22, 1), None),
    (report_site(22, 2), None),
    (report_site(22, 3), None),
    (report_site(23, 1), None),
    (report_site(23, 2), None),
    (report_site(25, 1), None),
    (report_site(25, 2), None),
    (report_site(25, 3), None),
    (report_site(27, 1), None),
    (report_site(27, 2), None),
    (report_site(28, 1), None),
    (report_site(28, 2), None),
    (report_site(28, 3), None),
    (report_site('panel->line', 1), None),
    (report_site('panel->line', 2), None),
    (report_site('panel->title_line', 1), None),
    (report_site('panel->title_line', 2),
     "format of a byte-string constant: attributes of the built-in str cannot be changed"),
    (report_site('panel->title_line', 3), None),
    (report_site('panel->title_line', 4), None),
    (report_site('curve->line', 1), None),
    (report_site('curve->line', 2), None),
    (report_site('panel->legend_line', 1), None),
    (report_site('panel->legend_line', 2), None),
    (report_site(53, 1), None),
    (report_site(53, 2), None),
    (report_site(53, 3), None),
    (report_site(54, 1), None),
    (report_site(54, 2), None),
    (report_site(54, 3), None),
    (report_site(54, 4), None),
]

# "NAME (FILE:LINE)": a traceback entry's name with its native line shown.
ANNOTATED = re.compile(r'^(?P<name>.*) \((?P<file>[^()]+):(?P<line>\d+)\)$')


def native(entry_name):
    """(name, native file, native line) of an annotated entry name; a name
    without them gives (name, None, None)."""
    found = ANNOTATED.match(entry_name)
    if not found:
        return entry_name, None, None
    return found.group('name'), found.group('file'), int(found.group('line'))


def make_run_dir(directory, monkeypatch):
    """`directory` made the current one, holding the two logs that the fakes
    name, with none of GLOBALS among the builtins."""
    monkeypatch.chdir(directory)
    for name in GLOBALS:
        monkeypatch.delattr(builtins, name, raising=False)
    directory.mkdir('runs')
    for name in ('train.log', 'test.log'):
        directory.join('runs', name).write('')
    return directory


@pytest.fixture
def run_dir(tmpdir, monkeypatch):
    """The current directory, holding the two logs that the fakes name."""
    return make_run_dir(tmpdir, monkeypatch)


def files_in(directory):
    return sorted(os.path.relpath(os.path.join(root, name), str(directory))
                  for root, _, names in os.walk(str(directory)) for name in names)
