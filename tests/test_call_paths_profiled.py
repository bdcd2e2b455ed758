# Profilers and tracers over the module's calls: each Python fake planted at a call site is
# entered once per call, as its twin called from Python is, and each of its frames hangs off
# the Python frame that called the module.
import collections
import sys

import pytest

from call_cases import CASES, Planting, case_id
from call_kinds import FAKE_FILE
from shared import RECORDER_CODE, RECORDER_FILE


PROFILED_SITES = [('train', 'read_csv'), ('train', 'to_numeric'), ('report', 'get_train_data'),
                  ('report', 'figure'), ('report', 'upper.plot'), ('report', 'legend'),
                  ('report', 'lower.plot'), ('report', 'split')]
PROFILED = [case for case in CASES if (case.world, case.site) in PROFILED_SITES
            and case.kind.raises == 'can' and not case.raising]


def is_fake(frame):
    return frame.f_code.co_filename in (FAKE_FILE, RECORDER_FILE)


def events_of(hook_name, call):
    """('call' or 'return', code, first frame outside the fakes) of each event
    of a fake's frame while `call` runs."""
    events = []

    def hook(frame, event, arg):
        if not is_fake(frame):
            return None
        if event in ('call', 'return'):
            # a generator's frame is let go of its caller between steps
            caller = frame.f_back
            while caller is not None and is_fake(caller):
                caller = caller.f_back
            events.append((event, frame.f_code, caller))
        return hook

    get = getattr(sys, 'get' + hook_name[3:])
    set_ = getattr(sys, hook_name)
    saved = get()
    set_(hook)
    try:
        call()
    finally:
        set_(saved)
    return events


def counted(events):
    return collections.Counter((event, code) for event, code, _ in events)


@pytest.mark.parametrize('hook_name', ['setprofile', 'settrace'])
@pytest.mark.parametrize('case', PROFILED, ids=case_id)
def test_profiler_sees_each_python_fake_entered_once_per_call(trendchart, hook_name, case):
    planting = Planting(case)
    twin_events = events_of(hook_name, planting.replay)
    assert twin_events  # the kind runs Python code
    outcome = []
    run_events = events_of(hook_name, lambda: outcome.append(planting.run(trendchart)))
    assert outcome[0][1] is None, outcome[0][1]

    fakes = counted(e for e in run_events if e[1].co_filename == FAKE_FILE)
    assert fakes == counted(twin_events)
    recorders = counted(e for e in run_events if e[1].co_filename == RECORDER_FILE)
    others = len(planting.world.expected_log(case.site))
    assert recorders == collections.Counter({('call', RECORDER_CODE): others,
                                             ('return', RECORDER_CODE): others})
    # Each frame hangs off the Python frame that called the module: the module
    # adds none of its own.
    for event, code, caller in run_events:
        assert caller is planting.world.caller, (event, code.co_name, caller)
