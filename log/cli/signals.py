"""How the command line ends on Ctrl-C (SIGINT) and SIGTERM: either one becomes an exception
wherever the program is, so that what it was writing is cleaned up on the way out; within a
held() section (a temporary file being made and its name noted) it waits for the section's
end. The watch loop takes the two signals over for itself and gives them back after."""
import contextlib
import signal

ENDING_SIGNALS = ('SIGINT', 'SIGTERM')


class Terminated(KeyboardInterrupt):
    """SIGTERM: ends the program as Ctrl-C does, with a status of its own."""
    status = 128 + signal.SIGTERM
    word = 'terminated'


class _Held(object):
    depth = 0
    pending = None  # the signal that came within a held section
    raised = False  # the program is ending: a second signal must not cut its clean-up short


def _raise(signum):
    _Held.raised = True
    if signum == signal.SIGTERM:
        raise Terminated()
    raise KeyboardInterrupt()


def _ending(signum, frame):
    if _Held.raised:
        return
    if _Held.depth:
        if _Held.pending is None:
            _Held.pending = signum
        return
    _raise(signum)


@contextlib.contextmanager
def held():
    """Ctrl-C and SIGTERM wait for the section's end: what it makes is known by then."""
    _Held.depth += 1
    try:
        yield
    finally:
        _Held.depth -= 1
        if not _Held.depth and _Held.pending is not None:
            signum, _Held.pending = _Held.pending, None
            _raise(signum)


def take_over(handler):
    """Installs handler for Ctrl-C and SIGTERM; returns what to give to give_back()."""
    previous = [(number, signal.getsignal(number)) for number in
                (getattr(signal, name) for name in ENDING_SIGNALS)]
    for number, _ in previous:
        signal.signal(number, handler)
    return previous


def give_back(previous):
    for number, handler in previous:
        # None: a handler installed by other means than Python; the default is the nearest.
        signal.signal(number, signal.SIG_DFL if handler is None else handler)


@contextlib.contextmanager
def ending_by_exception(for_good=False, noted=()):
    """Within it, Ctrl-C raises KeyboardInterrupt and SIGTERM Terminated (unless held); a
    signal noted before it (noted: their numbers) is raised at once. for_good: the program
    ends with it, and so the handlers are not given back: a signal after it is ignored,
    where Python's own handler would print a traceback while the program ends (or the
    default action, which Python's finalisation puts back, would end it unsaid)."""
    _Held.raised, _Held.pending = False, None
    previous = take_over(_ending)
    try:
        if noted:
            _raise(noted[0])
        yield
    finally:
        if for_good:
            _Held.raised = True
            for number, _ in previous:
                try:
                    signal.signal(number, signal.SIG_IGN)
                except (OSError, ValueError):
                    pass  # a signal came as it was set: _ending, still in place, ignores it
        else:
            give_back(previous)

