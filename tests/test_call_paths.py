# Every place where the module calls out, met by every kind of callable: the
# outcome must be that of the same call written in Python. A case plants one
# kind at one call site of a world of recording fakes and replays, from
# Python, the calls that site should get on a twin of the planted callable.
# The module must hand over the very objects, build its result from what the
# callable returned, and on a failure pass on the very exception (or one with
# the message that Python gives) with its own entry at the statement line,
# followed by exactly the entries that the Python call shows. Every kind
# meets every site on 2.7, where the module has a path of its own for each;
# on 3, where it makes one vectorcall, the kinds that differ only inside the
# interpreter are met through the one that stands for them (SAME_ON_3_AS).
# The worlds, the kinds and the cases are call_worlds.py, call_kinds.py and
# call_cases.py.
import pytest

from call_cases import CASES, Planting, case_id
from call_worlds import assert_same_calls, same_value
from conftest import SOURCE_FILE
from shared import Planted, reachable_depth


def frames(entries):
    return [(filename, line, name) for filename, line, name, _ in entries]


def assert_same_exception(actual, expected, planting):
    """The type, message and arguments of the exception that the twin raised;
    an argument that was handed to the twin must be the one handed over."""
    assert type(actual) is type(expected)
    assert str(actual) == str(expected)
    assert len(actual.args) == len(expected.args)
    for got, want in zip(actual.args, expected.args):
        if id(want) in planting.markers:
            assert same_value(got, planting.markers[id(want)])
        elif id(want) in planting.handed:
            assert got is want
        else:
            assert type(got) is type(want) and got == want


@pytest.mark.parametrize('case', CASES, ids=case_id)
def test_call_has_the_outcome_of_the_same_call_in_python(trendchart, case):
    planting = Planting(case)
    site, world, probe = planting.site, planting.world, planting.probe
    replay = planting.replay()
    # the case is what it says: the twin fails exactly when the case is one of failure
    assert (replay.error is not None) == case.raising, replay.error
    if not site.discarded:
        for returned, answer in zip(replay.returns, site.answers):
            if case.kind.iterates:
                assert len(returned) == len(answer)
                assert all(r is a for r, a in zip(returned, answer))
            else:
                assert returned is answer

    depth = reachable_depth()
    result, error, entries = planting.run(trendchart)
    assert reachable_depth() == depth

    if replay.receipts is not None:
        assert_same_calls(planting.receipts(planting.planted), replay.receipts)
    if replay.error is None:
        assert error is None, error
        if world.result is None:
            assert result is None
        else:
            assert type(result) is tuple and len(result) == len(world.result)
            assert all(r is w for r, w in zip(result, world.result))
        world.assert_log(site.name)
        return

    if isinstance(replay.error, Planted):
        assert error is probe.raised
    assert_same_exception(error, replay.error, planting)
    # World.run's own entry, the module's at the statement, then the callee's
    # entries as the Python call shows them
    own = [i for i, entry in enumerate(entries) if entry[0] == SOURCE_FILE]
    assert own and own[0] == 1, entries
    assert frames(entries)[1] == (SOURCE_FILE, site.lines[replay.index], world.entry)
    assert frames(entries[2:]) == frames(replay.tail)
    world.assert_log(site.name, before=replay.index)
