# Argument binding under random calls whose keys change the dictionary while the binding
# compares them (a key popped, the dictionary cleared, a value added, the key removing
# itself), each call on twins of its own, checked against the binding model; in a fresh
# interpreter, as a value freed under the binding may crash it.
import random
import warnings
import weakref

import pytest

from binding_draws import ALL_PARAMETERS, CALLS, SEED, TABLE, draw_call
from binding_model import Observer, agrees, describe, model
from isolated import QUICK_IMPORT, run_script
from shared import Value
from versions import intern, py2_only


class Hostile(object):
    """A key hashed like a parameter name, or like its own text when it is a
    string, that at its first comparison once armed changes the dictionary it
    is in, then answers `equal`. Made twice from one recipe: the model's twin
    and the module's twin hold dictionaries and values of their own."""
    armed = False

    def __init__(self, hash_of, equal, action, target):
        self.hash_of, self.equal, self.action, self.target = hash_of, equal, action, target
        self.dictionary = self.added = None
        self.fired = False
        self.tag = 'added'

    def __hash__(self):
        return hash(self.hash_of)

    def __eq__(self, other):
        if self.armed:
            self.armed, self.fired = False, True
            d = self.dictionary
            if self.action == 'pop':
                d.pop(self.target, None)
            elif self.action == 'clear':
                d.clear()
            elif self.action == 'add':
                added = Value(self.tag)
                self.added = weakref.ref(added)
                d[self.target] = added
            elif self.action == 'remove itself':
                d.pop(self, None)
        return self.equal

    def __ne__(self, other):
        return not self.__eq__(other)

    def __repr__(self):
        return 'Hostile(%r, %s, %s %r)' % (self.hash_of, self.equal, self.action, self.target)


class HostileStr(Hostile, str):
    """A string keyword of its own text that the pass over the keywords
    matches by its bytes, whatever its comparison does."""

    def __new__(cls, text, *recipe):
        return str.__new__(cls, text)

    def __init__(self, text, *recipe):
        Hostile.__init__(self, *recipe)

    __hash__ = Hostile.__hash__
    __eq__ = Hostile.__eq__
    __ne__ = Hostile.__ne__

    def __repr__(self):
        return 'HostileStr(%s, %s)' % (str.__repr__(self), Hostile.__repr__(self))


def draw_hostile(rng, parameters, looked_up):
    """A recipe: (make, arguments) for one hostile key, mostly hashed like a
    name that the binding looks up."""
    hash_of = rng.choice(looked_up if rng.random() < 0.85 else ALL_PARAMETERS)
    action = rng.choice(['pop', 'pop', 'pop', 'clear', 'add', 'remove itself'])
    target = rng.choice(parameters + ('size',)) if action in ('pop', 'add') else None
    recipe = (hash_of, rng.random() < 0.5, action, target)
    if rng.random() < 0.3:
        return HostileStr, (rng.choice(parameters + ('size',)),) + recipe
    return Hostile, recipe


def build_twin(args, keys, recipes, order):
    """One twin: a dictionary of fresh values, its hostile keys made from the
    recipes and inserted among the shared plain keys in the drawn order."""
    d, hostile = {}, []
    with warnings.catch_warnings():
        warnings.simplefilter('ignore', UnicodeWarning)
        for index, (kind, slot) in enumerate(order):
            if kind == 'hostile':
                make, recipe = recipes[slot]
                key = make(*recipe)
                key.dictionary, key.tag = d, 'a%d' % slot
                hostile.append(key)
            else:
                key = keys[slot]
            try:
                d[key] = Value('k%d' % index)
            except ArithmeticError:
                pass
    for key in hostile:
        key.armed = True
    return d, hostile


def draw_stand_in_call(rng, name):
    """A call that binds completely by the lookups, one parameter found as a
    hostile key equal to its name: the body runs on whatever that key's
    comparison left of the values bound before it."""
    parameters, required = TABLE[name][:2]
    given = rng.randrange(required)
    args = tuple(Value('p%d' % i) for i in range(given))
    stands_for = rng.choice(parameters[given:])
    keys = [intern(p) for p in parameters[given:] if p != stands_for]
    action = rng.choice(['pop', 'pop', 'clear', 'add', 'remove itself'])
    target = rng.choice(keys + ['size']) if action in ('pop', 'add') else None
    return args, keys, [(Hostile, (stands_for, True, action, target))]


def draw_hostile_call(rng, name):
    parameters = TABLE[name][0]
    if rng.random() < 0.3:
        args, keys, recipes = draw_stand_in_call(rng, name)
    else:
        args, kwargs = draw_call(rng, name)
        keys = list(kwargs or ())
        looked_up = parameters[len(args):] or parameters
        recipes = [draw_hostile(rng, parameters, looked_up)
                   for _ in range(rng.choice([1, 1, 2]))]
    order = [('plain', i) for i in range(len(keys))]
    rng.shuffle(order)
    # inserted first, a hostile key comes before an equal name in its probe chain
    for i in range(len(recipes)):
        order.insert(0 if rng.random() < 0.7 else rng.randint(0, len(order)), ('hostile', i))
    return args, keys, recipes, order


def hostile_mismatches(name, seed, calls):
    """Runs `calls` hostile calls of `name` against the model, each on its own
    twin; returns what the test asserts on."""
    observer = Observer(trendchart_module())
    rng = random.Random('%s-hostile-%s' % (seed, name))
    mismatches, kinds, fired = [], set(), 0
    for _ in range(calls):
        args, keys, recipes, order = draw_hostile_call(rng, name)
        model_twin, _ = build_twin(args, keys, recipes, order)
        expected = model(name, args, model_twin)
        kinds.add(expected[0])
        module_twin, hostile = build_twin(args, keys, recipes, order)
        description = describe(name, args, module_twin)
        # the module's own values, held weakly: a value that the module let the
        # dictionary free is no longer there to compare with
        values = dict((value.tag, weakref.ref(value)) for value in module_twin.values())
        actual = observer.outcome(name, args, module_twin)
        del module_twin
        values.update((key.tag, key.added) for key in hostile if key.added)
        if expected[0] == 'body':
            expected = ('body', tuple(values[slot.tag]() if getattr(slot, 'tag', '')[:1]
                                      in ('k', 'a') else slot for slot in expected[1]))
        fired += any(key.fired for key in hostile)
        if not agrees(name, expected, actual):
            if actual[0] == 'body':
                # what the body got may be freed: told apart without touching it
                actual = ('body', tuple('the same' if len(expected[1]) == len(actual[1]) and a is b
                                        else 'another object'
                                        for a, b in zip(actual[1], expected[1])))
            mismatches.append('%s\n    model  %r\n    module %r' % (description, expected, actual))
    return {'mismatches': mismatches[:6], 'count': len(mismatches), 'kinds': sorted(kinds),
            'fired': fired}


def trendchart_module():
    import log.trendchart
    return log.trendchart


HOSTILE_DRIVER = QUICK_IMPORT + """
import json
import test_binding_fuzz_hostile
result = test_binding_fuzz_hostile.hostile_mismatches(sys.argv[2], sys.argv[3], int(sys.argv[4]))
with open(sys.argv[1], 'w') as out:
    json.dump(result, out)
"""


@py2_only("the binding looks keys up in the caller's dictionary; on Python 3 the "
          "interpreter hands them over as names before the call")
@pytest.mark.parametrize('name', sorted(TABLE))
def test_keys_that_change_the_dictionary_bind_as_the_model_says(tmpdir, name):
    # in a fresh interpreter: a value freed under the binding may crash it
    calls = max(CALLS // 4, 1)
    result = run_script(tmpdir, HOSTILE_DRIVER, name, str(SEED), str(calls))
    assert result['count'] == 0, 'seed %s: %d of %d calls differ; first:\n%s' % (
        SEED, result['count'], calls, '\n'.join(result['mismatches']))
    assert {'body', 'count'} <= set(result['kinds'])
    # many calls met a hostile comparison
    assert result['fired'] > calls // 5
