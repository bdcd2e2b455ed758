# A small executable model of the module's argument binding rules (the outcome of a call:
# the objects the body gets, or the TypeError and its message), and the module observed
# through the binding tests' fakes, with the comparison of the two.
import sys

from binding_draws import DEFAULT_SCALE, MISSING, TABLE
from conftest import SOURCE_FILE
from shared import Planted
from test_binding import Probe
from versions import (
    KEYS_REFUSED_BY_THE_INTERPRETER, PY2, STRING_KEYS, intern, text as unicode_text)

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
