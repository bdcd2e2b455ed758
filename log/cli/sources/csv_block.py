"""A block of whole lines of a CSV log parsed at once, by pandas, when every line in it is a
plain record of the table; anything else is left to the line-by-line reading of
log/cli/csv_log.py, which says which line is at fault and why."""
import io

NEWLINE, CARRIAGE_RETURN, COMMA = 10, 13, 44
# The cells that float() takes as NaN, spelled as logs spell them; an empty cell is a gap.
NAN_CELLS = ['', 'nan', 'NaN', 'NAN', '-nan', '-NaN']


def read_options():
    """pandas' own conversion of numbers is exact only from release 3 on; before, the
    interpreter's own is asked for."""
    import pandas
    if int(pandas.__version__.split('.')[0]) >= 3:
        return {}
    return {'float_precision': 'round_trip'}


def records(block, schema, columns, check_values):
    """(lines, records, {column: values}) of a block of whole lines (each ending in a
    newline) when each line is a record of the schema's width or blank, each cell of the
    columns named a number and each iters finite; None otherwise. Without check_values,
    only the fields are counted and no values returned."""
    import numpy as np
    data = np.frombuffer(block, dtype=np.uint8)
    ends = np.flatnonzero(data == NEWLINE)
    starts = np.concatenate(([0], ends[:-1] + 1))
    commas = np.add.reduceat(data == COMMA, starts, dtype=np.intp)
    lengths = ends - starts
    blank = (lengths == 0) | ((lengths == 1) & (data[starts] == CARRIAGE_RETURN))
    if not np.all(blank | (commas == len(schema.columns) - 1)):
        return None
    count = len(ends) - int(np.count_nonzero(blank))
    if not check_values:
        return len(ends), count, {}
    if not count:
        return len(ends), 0, dict((name, np.empty(0)) for name in columns)
    values = parsed(block, schema, columns)
    if values is None or len(values['iters']) != count or not np.all(
            np.isfinite(values['iters'])):
        return None
    return len(ends), count, values


def parsed(block, schema, columns):
    import numpy as np
    import pandas
    indexes = sorted(schema.columns.index(name) for name in columns)
    try:
        frame = pandas.read_csv(
            io.BytesIO(block), header=None, names=list(range(len(schema.columns))),
            usecols=indexes, dtype=np.float64, engine='c', quoting=3,  # QUOTE_NONE
            keep_default_na=False, na_values=NAN_CELLS, encoding='latin-1',
            **read_options())
    except Exception:
        return None  # the line-by-line reading says what is wrong
    return dict((schema.columns[i], frame[i].values) for i in indexes)
