# Argument binding under random calls: positional counts 0 to 5 and keyword
# dictionaries of every kind of key, each checked against a small executable
# model of the binding rules. Same message and traceback entry, or the very
# same objects reaching the body.
#
# TRENDCHART_FUZZ_SEED changes the seed, TRENDCHART_FUZZ_CALLS the number of
# calls per function.
import os
import random
import sys
import warnings
import weakref

import pytest

from conftest import SOURCE_FILE
from versions import (KEYS_REFUSED_BY_THE_INTERPRETER, PY2, STRING_KEYS, intern, long_integer,
                      py2_only, text as unicode_text)

from isolated import QUICK_IMPORT, run_script
from shared import FUNCTIONS, Planted, Value
from test_binding import Probe

SEED = int(os.environ.get('TRENDCHART_FUZZ_SEED', '20240611'))
CALLS = int(os.environ.get('TRENDCHART_FUZZ_CALLS', '4000'))

# name: (parameter names, required, largest count, binding line)
TABLE = dict((name, (f.parameters, f.required, len(f.parameters), f.first_line))
             for name, f in FUNCTIONS.items())
ALL_PARAMETERS = ('log_file', 'scale', 'train_log', 'test_log')
DEFAULT_SCALE = 10
MISSING = object()


class Str(str):
    pass


class Uni(unicode_text):
    pass


class HashZero(str):
    """Equal text under a hash that the lookups never meet."""

    def __hash__(self):
        return 0


class UniHashZero(unicode_text):
    def __hash__(self):
        return 0


class NeverEqual(str):
    """The lookups compare with __eq__ and miss it; matching compares bytes."""
    __hash__ = str.__hash__

    def __eq__(self, other):
        return False

    def __ne__(self, other):
        return True


class Touchy(str):
    """A lookup that meets it raises inside the dictionary, which the plain
    lookup must swallow."""
    __hash__ = str.__hash__

    def __eq__(self, other):
        raise ArithmeticError('compared')


class WrongLength(str):
    """Matching goes by the stored length, not by __len__."""
    __hash__ = str.__hash__

    def __len__(self):
        return 1


class OtherText(str):
    """Messages show the stored bytes, not what __str__ says."""
    __hash__ = str.__hash__

    def __str__(self):
        return 'other'


class Liar(str):
    """Claims to equal everything and hashes like some parameter name, so a
    lookup of that name finds it whatever its text."""

    def __new__(cls, text, hash_of):
        self = str.__new__(cls, text)
        self.hash_of = hash_of
        return self

    def __hash__(self):
        return hash(self.hash_of)

    def __eq__(self, other):
        return True

    def __ne__(self, other):
        return False


class Impostor(object):
    """Not a string, but found by a lookup of the name it hashes and compares as."""

    def __init__(self, text):
        self.text = text

    def __hash__(self):
        return hash(self.text)

    def __eq__(self, other):
        return other == self.text

    def __ne__(self, other):
        return not self == other

    def __repr__(self):
        return 'Impostor(%r)' % self.text


UNKNOWN_TEXTS = ['size', 'Scale', 'scale_', 'log', 'file', '', 'x', 'sca\x00le',
                 'scale\x00', '\x00', 'k' * 250, 'scale' + 'z' * 300, 'log_file' * 40,
                 'sc\xc3\xa4le', '\xff\xfe', 'test-log', ' scale']
UNICODE_ONLY = [u'sc\xe4le', u'\uff53cale', u'sca\u0301le', u'scale\u200b', u'\u0161',
                u'\U0001f600scale', u'l\xf6g_file', u'\u20ac' * 210, u'scale' * 50,
                u'te\x00st_log', u'\u0131']
NON_STRINGS = [lambda: 1, lambda: long_integer(7), lambda: None, lambda: 2.5,
               lambda: ('scale',), lambda: True, lambda: frozenset(['scale']),
               lambda: Value('key')]
if not PY2:
    NON_STRINGS += [lambda: b'scale']


def text_forms(text):
    """Ways of writing a byte-string keyword of this text."""
    forms = [lambda: intern(text) if text else text,
             lambda: text[:1] + text[1:],   # equal bytes, another object
             lambda: Str(text), lambda: HashZero(text), lambda: NeverEqual(text),
             lambda: Touchy(text), lambda: WrongLength(text), lambda: OtherText(text)]
    if all(ord(c) < 128 for c in text):
        forms += [lambda: unicode_text(text), lambda: Uni(text), lambda: UniHashZero(text)]
    return forms


def draw_key(rng, parameters):
    roll = rng.random()
    if roll < 0.55:
        text = rng.choice(parameters)
    elif roll < 0.62:
        text = rng.choice(ALL_PARAMETERS)
    elif roll < 0.74:
        text = rng.choice(UNKNOWN_TEXTS)
    elif roll < 0.82:
        form = rng.choice([unicode_text, Uni, UniHashZero])
        return form(rng.choice(UNICODE_ONLY))
    elif roll < 0.86:
        return Liar(rng.choice(['zz', 'scale', 'size', 'k' * 230]), rng.choice(ALL_PARAMETERS))
    elif roll < 0.9:
        return Impostor(rng.choice(ALL_PARAMETERS))
    else:
        return rng.choice(NON_STRINGS)()
    forms = text_forms(text)
    # the interned literal most often, as a caller's source gives it
    return forms[0]() if rng.random() < 0.35 else rng.choice(forms)()


def draw_call(rng, name):
    parameters = TABLE[name][0]
    given = rng.choice([0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 4, 5])
    args = tuple(Value('p%d' % i) for i in range(given))
    if rng.random() < 0.15:
        return args, None
    keys = []
    if rng.random() < 0.5:
        # mostly complete calls, so that matching and the body are reached often
        keys = [rng.choice(text_forms(p))() for p in parameters[given:]
                if rng.random() < 0.9]
    keys += [draw_key(rng, parameters) for _ in range(rng.choice([0, 1, 1, 2, 2, 3, 4]))]
    rng.shuffle(keys)
    kwargs = {}
    with warnings.catch_warnings():
        # unicode and byte keys of equal hash compare with a warning
        warnings.simplefilter('ignore', UnicodeWarning)
        for i, key in enumerate(keys):
            try:
                kwargs[key] = Value('k%d' % i)
            except ArithmeticError:
                pass   # a Touchy key met an equal hash
    return args, kwargs


# --- the model ---------------------------------------------------------------

def count_message(name, given):
    _, required, largest, _ = TABLE[name]
    if required == largest:
        qualifier, expected = 'exactly', required
    elif given < required:
        qualifier, expected = 'at least', required
    else:
        qualifier, expected = 'at most', largest
    return '%.200s() takes %.8s %d positional argument%.1s (%d given)' % (
        name, qualifier, expected, '' if expected == 1 else 's', given)


def keyword_text(key):
    """What the formatter gets from the keyword: on 2.7 its bytes (in the default
    encoding for unicode) up to the first NUL, None when it has no such form; on
    Python 3 its stored text."""
    if not PY2:
        return str.__getitem__(key, slice(None)).split('\x00')[0]
    if isinstance(key, str):
        text = str.__getslice__(key, 0, sys.maxsize)
    else:
        try:
            text = unicode.__getslice__(key, 0, sys.maxsize).encode(
                sys.getdefaultencoding())
        except UnicodeError:
            return None
    return text.split('\x00')[0]


def first_bytes(text, most):
    """What a %.Ns format keeps of the text: N bytes (of its UTF-8 form on Python 3, where
    a character cut short is replaced)."""
    if PY2:
        return text[:most]
    return text.encode('utf-8', 'surrogatepass')[:most].decode('utf-8', 'replace')


def plain_lookup(kwargs, name):
    if not PY2:
        # the keywords' names in their order: the very name object, else equal text (no
        # hash, no __eq__ of a subclass)
        for key, value in kwargs.items():
            if key is name:
                return value
        for key, value in kwargs.items():
            if isinstance(key, str) and equal_text(key, name):
                return value
        return MISSING
    # PyDict_GetItem: equality by hash and __eq__, and any error is swallowed
    try:
        return kwargs.get(name, MISSING)
    except Exception:
        return MISSING


def equal_text(key, name):
    if isinstance(key, str):
        return str.__eq__(key, name) is True
    return unicode_text.__eq__(key, name) is True


def match_keywords(name, parameters, given, kwargs, slots):
    for key, value in kwargs.items():   # the dictionary's own order
        later = range(given, len(parameters))
        hit = [i for i in later if key is parameters[i]]
        if not hit:
            if not isinstance(key, STRING_KEYS):
                return 'strings', '%.200s() keywords must be strings' % name
            hit = [i for i in later if equal_text(key, parameters[i])]
        if hit:
            slots[hit[0]] = value
            continue
        text = keyword_text(key)
        if any(key is parameters[i] or equal_text(key, parameters[i])
               for i in range(given)):
            return 'multiple', "%s() got multiple values for keyword argument '%s'" % (
                name, text)
        if text is None:
            return 'unexpected', None
        return 'unexpected', "%.200s() got an unexpected keyword argument '%.200s'" % (
            name, first_bytes(text, 200))
    return None


def model(name, args, kwargs):
    """('body', objects handed to the body) or (kind, TypeError message)."""
    parameters, required, largest, _ = TABLE[name]
    parameters = tuple(intern(p) for p in parameters)
    given = len(args)
    if KEYS_REFUSED_BY_THE_INTERPRETER and any(not isinstance(k, str) for k in kwargs or ()):
        return 'strings', 'keywords must be strings'
    if given > largest:
        return 'count', count_message(name, given)
    slots = list(args) + [MISSING] * (largest - given)
    if name == 'show_logs' and given < 3:
        slots[2] = DEFAULT_SCALE
    if kwargs is None:
        kwargs = {}
    left = len(kwargs)
    for position in range(given, required):
        value = plain_lookup(kwargs, parameters[position])
        if value is MISSING:
            return 'count', count_message(name, position)
        slots[position] = value
        left -= 1
    if name == 'show_logs' and given <= 2 and left > 0:
        value = plain_lookup(kwargs, parameters[2])
        if value is not MISSING:
            slots[2] = value
            left -= 1
    if left > 0:
        failure = match_keywords(name, parameters, given, kwargs, slots)
        if failure:
            return failure
    return 'body', tuple(slots)


# --- the module, observed through fakes ----------------------------------------

class Observer(Probe):
    """The fakes of the binding tests, asked for every outcome of a call."""

    def outcome(self, name, args, kwargs):
        try:
            self.call(name, args, kwargs)
        except Planted:
            return 'body', tuple(self.seen.get(p, MISSING) for p in TABLE[name][0])
        except Exception:
            error, tb = sys.exc_info()[1:]
            entries = []
            while tb is not None:
                code = tb.tb_frame.f_code
                if code.co_filename == SOURCE_FILE:
                    entries.append((tb.tb_lineno, code.co_name))
                tb = tb.tb_next
            return 'error', type(error), str(error), entries, dict(self.seen)
        return 'returned', dict(self.seen)


def agrees(name, expected, actual):
    if expected[0] == 'body':
        return (actual[0] == 'body' and len(actual[1]) == len(expected[1])
                and all(a is b for a, b in zip(actual[1], expected[1])))
    _, message = expected
    line = TABLE[name][3]
    if actual[0] != 'error':
        return False
    _, kind, text, entries, seen = actual
    refused = message == 'keywords must be strings'   # by the interpreter, before the call
    if kind is not TypeError or seen or entries != (
            [] if refused else [(line, 'log.trendchart.' + name)]):
        return False
    if message is None:   # a keyword without a form in the default encoding
        return text.startswith("%s() got an unexpected keyword argument '" % name)
    return text == message


def describe(name, args, kwargs):
    keys = 'None' if kwargs is None else '{%s}' % ', '.join(
        '%s(%r)' % (type(k).__name__, k) if type(k) not in STRING_KEYS else repr(k)
        for k in kwargs)
    return '%s(*%d positional, **%s)' % (name, len(args), keys)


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


# --- keys that change the dictionary while the binding compares them ---------------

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
import test_binding_fuzz
result = test_binding_fuzz.hostile_mismatches(sys.argv[2], sys.argv[3], int(sys.argv[4]))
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
