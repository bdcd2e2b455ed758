# What differs between the two interpreter families, for tests that run on both.
import sys

import pytest

PY2 = sys.version_info[0] == 2

if PY2:
    import __builtin__ as builtins
    import subprocess32 as subprocess  # timeouts, as Python 3's subprocess has them
    from distutils.spawn import find_executable as which
    text = unicode  # noqa: F821
    intern = intern  # noqa: F821
    from StringIO import StringIO as TextSource
else:
    import builtins
    import subprocess
    from shutil import which
    text = str
    intern = sys.intern
    from io import StringIO as TextSource

# The key type that keyword names must have beyond str itself: 2.7 takes unicode keys too.
STRING_KEYS = (str, text)


def py2_only(reason):
    """Marks a case that exists on Python 2 alone, with the reason why."""
    return pytest.mark.skipif(not PY2, reason='Python 2 only: ' + reason)


def long_integer(value):
    """`value` as 2.7's long (an int on Python 3, which has one integer type)."""
    return long(value) if PY2 else value  # noqa: F821


def forget_exception(error):
    """Lets go of what a caught exception holds: 2.7 keeps the exception being handled, and
    its traceback, until the next one; Python 3 keeps the traceback on the exception, and a
    raise of the same exception object again adds to it."""
    if PY2:
        sys.exc_clear()
    else:
        error.__traceback__ = None


# From 3.9 on the interpreter itself refuses a keyword dictionary with a key that is not str
# before the callee is entered: the message is then its own, "keywords must be strings", and
# the traceback has no entry of the module.
KEYS_REFUSED_BY_THE_INTERPRETER = sys.version_info >= (3, 9)
