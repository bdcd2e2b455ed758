"""The run chart's words: its title (the runs' names, what was done to their values) and the
title band (where each run stands), and a path as text to draw."""
import os

from log.cli.render.colours import MANY_RUNS


def title_band(title, runs, table=False):
    """The title, then where each run stands (unless a runs table says it)."""
    if table:
        return title
    if len(runs) == 1:
        lines = [runs[0].progress.words()]
    else:
        lines = ['%s: %s' % (run.label, run.progress.words()) for run in runs]
    return '\n'.join([title] + lines if title else lines)


def title_of(paths, options):
    return title_text([display_name(os.path.basename(p)) for p in paths if p], options)


def title_text(names, options):
    """The runs' names (their count, when a runs table names them), then what was done to
    their values."""
    names = '%d runs' % len(names) if len(names) >= MANY_RUNS else ', '.join(names)
    notes = []
    if options.smooth is not None:
        notes.append('smoothed %g, raw values faint' % options.smooth)
    if options.scale > 1:
        notes.append('every %d%s training record and the last' % (
            options.scale, ordinal_suffix(options.scale)))
    return names + ('\n' + '; '.join(notes) if notes else '')


def ordinal_suffix(n):
    if n % 100 in (11, 12, 13):
        return 'th'
    return {1: 'st', 2: 'nd', 3: 'rd'}.get(n % 10, 'th')


def display_name(path):
    """A path as text to draw, whatever its bytes and the locale."""
    if isinstance(path, bytes):
        return path.decode('utf-8', 'replace')
    try:
        return path.encode('utf-8', 'surrogateescape').decode('utf-8', 'replace')
    except (UnicodeError, LookupError):
        return path
