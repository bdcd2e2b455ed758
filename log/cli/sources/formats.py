"""The input formats, in the order a file's first bytes are asked which one it is in. A
format is one module here with NAME, TAKES_TEST_LOG, MAPS_NAMES, looks_like(head) and
open_run(path, test_log, names, year, head) that returns the run's source; adding a format
is its file and its row below. A format whose run is a directory also has
looks_like_directory(path), and its open_run takes the directory."""
import os

from log.cli.errors import LogError
from log.cli.files import open_regular
from log.cli.sources import csv_table, event_files, json_lines, metrics_csv, solver_log

# A table's test is the loosest: it goes last.
FORMATS = (solver_log, event_files, json_lines, metrics_csv, csv_table)
HEAD_BYTES = 64 * 1024  # a detector's run prints its configuration before the solver starts


def head_of(path):
    """The file's first bytes, or None when it cannot be read (opening it reports that).
    LogError when it is not a regular file."""
    try:
        with open_regular(path) as f:
            return f.read(HEAD_BYTES)
    except EnvironmentError:
        return None


def option_name(form):
    """A format's NAME as --format takes it: 'solver log' is solver-log."""
    return form.NAME.lower().replace(' ', '-')


OPTION_NAMES = tuple(option_name(form) for form in FORMATS)  # what --format takes


def format_named(name):
    """The format --format NAME names (one of option_name's)."""
    return next(form for form in FORMATS if option_name(form) == name)


def format_of(path, head=None, forced=None):
    """The format of the file at path, by its first bytes, unless --format names one
    (forced); the last format (whose reader reports what it cannot open) when it cannot be
    read. LogError when no format knows it."""
    if forced:
        return format_named(forced)
    head = head_of(path) if head is None else head
    if head is None:
        return FORMATS[-1]
    unloaded = None
    for form in FORMATS:
        try:
            if form.looks_like(head):
                return form
        except ImportError as error:
            unloaded = unloaded or (form, error)
    if unloaded is not None:
        raise LogError(path, 'cannot load the %s reader: %s' % (unloaded[0].NAME, unloaded[1]))
    named = [('an ' if form.NAME[0] in 'aeiou' else 'a ') + form.NAME for form in FORMATS]
    raise LogError(path, 'neither %s nor %s' % (', '.join(named[:-1]), named[-1]))


def directory_format(path):
    """The format that takes the directory at path as one run (looks_like_directory), or
    None."""
    for form in FORMATS:
        test = getattr(form, 'looks_like_directory', None)
        try:
            if test is not None and test(path):
                return form
        except (ImportError, EnvironmentError):
            continue
    return None


def takes_test_log(path, forced=None):
    """Can the file be the first of a run's two logs (a table, or one that is not there)?"""
    if directory_format(path) is not None:
        return False
    try:
        return not os.path.isfile(path) or format_of(path, forced=forced).TAKES_TEST_LOG
    except LogError:
        return False
