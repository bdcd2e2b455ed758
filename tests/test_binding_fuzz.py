# Argument binding under random calls: positional counts 0 to 5 and keyword
# dictionaries of every kind of key, each checked against a small executable
# model of the binding rules. Same message and traceback entry, or the very
# same objects reaching the body. The draws are binding_draws.py, the model
# binding_model.py; keys that change the dictionary while the binding compares
# them are test_binding_fuzz_hostile.py.
#
# TRENDCHART_FUZZ_SEED changes the seed, TRENDCHART_FUZZ_CALLS the number of
# calls per function.
import random

import pytest

from binding_draws import CALLS, SEED, TABLE, draw_call
from binding_model import Observer, agrees, describe, model


@pytest.mark.parametrize('name', sorted(TABLE))
def test_random_calls_bind_as_the_model_says(trendchart, name):
    observer = Observer(trendchart)
    rng = random.Random('%s-%s' % (SEED, name))
    mismatches, kinds = [], set()
    for _ in range(CALLS):
        args, kwargs = draw_call(rng, name)
        expected = model(name, args, kwargs)
        kinds.add(expected[0])
        actual = observer.outcome(name, args, kwargs)
        if not agrees(name, expected, actual):
            size = len(args) + len(kwargs or ())
            mismatches.append((size, describe(name, args, kwargs), expected, actual))
    mismatches.sort(key=lambda m: m[0])
    assert not mismatches, 'seed %s: %d of %d calls differ; smallest:\n%s' % (
        SEED, len(mismatches), CALLS, '\n'.join(
            '  %s\n    model  %r\n    module %r' % m[1:] for m in mismatches[:6]))
    # the draw reached every outcome the binding has
    assert kinds == {'body', 'count', 'multiple', 'unexpected', 'strings'}
