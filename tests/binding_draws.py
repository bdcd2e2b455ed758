# Random calls for the binding tests: positional counts 0 to 5 and keyword dictionaries of
# every kind of key (the parameters' names written every way, unknown texts, unicode, keys
# that lie about their hash or equality, non-strings), drawn from a seeded generator.
#
# TRENDCHART_FUZZ_SEED changes the seed, TRENDCHART_FUZZ_CALLS the number of calls per
# function.
import os
import warnings

from shared import FUNCTIONS, Value
from versions import PY2, intern, long_integer, text as unicode_text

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
