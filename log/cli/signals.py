"""How the command line ends on Ctrl-C (SIGINT) and SIGTERM: either one becomes an exception
wherever the program is, so that what it was writing is cleaned up on the way out; within a
held() section (a temporary file being made and its name noted) it waits for the section's
end. The watch loop takes the two signals over for itself and gives them back after."""
import contextlib
import signal
import sys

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
            ignore_for_good()
        else:
            give_back(previous)


def ignore_for_good():
    """Ignores Ctrl-C and SIGTERM from here to the exit. A program ended by one calls it
    again, as that signal may have cut short the call in ending_by_exception.

    A signal that a thread of the process (a numeric library's worker, say) takes between
    Python's check of those pending and its switch to SIG_IGN finds the Python handler
    gone; Python reports it as an exception it cannot raise, which its default hook prints
    as a traceback while the program ends: that report alone is dropped. One taken before
    the check meets _ending, still in place, which ignores it."""
    hook = getattr(sys, 'unraisablehook', None)  # Python 3.8 on; 2.7 makes no such report
    if hook is not None and not getattr(hook, 'drops_signal_races', False):
        sys.unraisablehook = _dropping_signal_races(hook)
    for name in ENDING_SIGNALS:
        try:
            signal.signal(getattr(signal, name), signal.SIG_IGN)
        except (OSError, ValueError):
            pass  # a signal came as it was set: _ending, still in place, ignores it


def _dropping_signal_races(hook):
    def dropping(report):
        if not (isinstance(report.exc_value, OSError)
                and 'ignored due to race condition' in str(report.exc_value)):
            hook(report)
    dropping.drops_signal_races = True
    return dropping
