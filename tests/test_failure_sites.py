# Every failure site that a call reaches, made to fail in turn: the readers and the report
# through fakes bound in the module namespace, the argument binding by its own argument
# rules. Each case checks that the very exception reaches the caller, that the module's one
# entry names the statement line and the function, and that no image is written; with
# native lines shown, the entry names the native file and line of the site that failed.
# The sites are failure_sites.py, the cases failure_worlds.py; the initialiser's sites and
# the check of the native lines against the sites are test_failure_sites_init.py.
import pytest

from conftest import raised_by
from failure_sites import NATIVE_SOURCE, files_in, native, run_dir  # noqa: F401 (a fixture)
from failure_worlds import IN_PROCESS_CASES, BindingWorld, ReaderWorld
from shared import TRAIN_LOG
from versions import forget_exception


@pytest.mark.parametrize('case', IN_PROCESS_CASES, ids=[case.id for case in IN_PROCESS_CASES])
def test_each_failure_site_passes_on_its_exception_with_one_entry(trendchart, switch, run_dir,
                                                                  case):
    world = case.make(trendchart)
    for shown in (False, True):
        switch(shown)
        world.install()
        error, entries = raised_by(world.call)
        if case.expect is None:
            assert error is world.script.error
            # nothing ran after the failing step
            assert world.script.last == world.script.fail_step
        else:
            assert (type(error), str(error)) == case.expect
        if shown:
            assert [(line, native(name)[:2]) for line, name in entries] == \
                [(case.line, (case.name, NATIVE_SOURCE))]
        else:
            assert entries == [(case.line, case.name)]
        assert files_in(run_dir) == ['runs/test.log', 'runs/train.log']
        forget_exception(error)  # the same exception object is raised again next time
    if isinstance(world, BindingWorld):
        assert world.script.last is None  # the body never ran


def test_annotated_entries_of_a_shared_site_keep_each_statement_line(trendchart, switch, run_dir):
    # One native site serves the columns at lines 7 to 11; with native lines
    # shown, each failure must still name its own statement.
    switch(True)
    lines = []
    for index in range(3):
        world = ReaderWorld(trendchart, TRAIN_LOG, fail=('convert', index))
        world.install()
        _, entries = raised_by(world.call)
        lines.append(entries[-1][0])
    assert lines == [7, 8, 9]
