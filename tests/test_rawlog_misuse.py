# log.rawlog's types misused: every method and attribute of an object whose __init__ did not
# run, calls while a read() runs in another thread, and calls from Python code that runs
# while a view is being made. Each message names the type it was made on. The cases that
# race a read or re-initialise an object mid-call run in a subprocess.
import pytest

from conftest import fixture_path
from event_fixtures import event, frame, simple_value
from isolated import run_script
from log import rawlog

# Each type and the arguments that its __init__ takes besides the path.
TYPES = [
    (rawlog.Reader, ()),
    (rawlog.Lines, ()),
    (rawlog.JsonLines, (['step'], 'mode')),
    (rawlog.Events, ()),
]
# The argument of each method that takes one.
ARGUMENTS = {'table': 'train', 'printed': 'train', 'series': 'scalars',
             'sparse_series': 'scalars', 'record_attempts': 'train'}


def own_members(kind):
    """The methods and attributes that the type defines, by name."""
    return sorted(name for name in vars(kind) if not name.startswith('__'))


@pytest.mark.parametrize('kind, arguments', TYPES, ids=[kind.__name__ for kind, _ in TYPES])
def test_every_member_of_an_object_without_init_names_its_type(kind, arguments):
    members = own_members(kind)
    assert {'read', 'offset'} <= set(members)
    unset = kind.__new__(kind)
    for name in members:
        with pytest.raises(ValueError) as raised:
            member = getattr(unset, name)
            if callable(getattr(kind, name)):
                member(*[ARGUMENTS[name]] if name in ARGUMENTS else [])
        assert str(raised.value) == '%s.__init__() was not called' % kind.__name__, name


# Each type reads a large file in another thread while this one asks for its offset and
# calls its __init__; a read that ends before both were refused is tried again afresh.
DURING_READ = '''
import json, sys, threading
from log import rawlog
result, path = sys.argv[1:]
TYPES = {'Reader': (), 'Lines': (), 'JsonLines': (['step'], 'mode'), 'Events': ()}
seen = {}
for name, arguments in sorted(TYPES.items()):
    followed = getattr(rawlog, name)(path, *arguments)
    refused = {}
    for attempt in range(100):
        thread = threading.Thread(target=followed.read)
        thread.start()
        while thread.is_alive() and len(refused) < 2:
            for call, what in ((lambda: followed.offset, 'view'),
                               (lambda: followed.__init__(path, *arguments), 'init')):
                try:
                    call()
                except RuntimeError as error:
                    refused.setdefault(what, str(error))
        thread.join()
        if len(refused) == 2:
            break
        followed.__init__(path, *arguments)
    seen[name] = refused
json.dump(seen, open(result, 'w'))
'''


def test_calls_while_a_read_runs_are_refused_in_the_name_of_their_type(tmpdir):
    with open(fixture_path('real', 'classifier-b.raw.log'), 'rb') as f:
        data = f.read()
    big = tmpdir.join('big.log')
    big.write_binary(data * (40 * 2 ** 20 // len(data) + 1))
    seen = run_script(tmpdir, DURING_READ, str(big))
    assert seen == dict((kind.__name__, {'view': '%s.read() is running' % kind.__name__,
                                         'init': '%s.read() is running' % kind.__name__})
                        for kind, _ in TYPES)


# While series() makes its arrays, the array type (replaced before the module took it at
# import) re-initialises the object and reads it: both are refused.
DURING_VIEW = '''
import array, json, sys
result, name, path, table = sys.argv[1:]
refused = []


class Columns(array.array):
    def __new__(cls, *args):
        for call in (lambda: followed.__init__(path), followed.read):
            try:
                call()
                refused.append('done')
            except RuntimeError as error:
                refused.append(str(error))
        return Array.__new__(cls, *args)


Array, array.array = array.array, Columns
from log import rawlog
followed = getattr(rawlog, name)(path)
followed.read()
names = followed.series(table)[0]
json.dump([list(names), sorted(set(refused))], open(result, 'w'))
'''


@pytest.mark.parametrize('name, table', [('Reader', 'train'), ('Events', 'scalars')])
def test_calls_while_a_view_is_made_are_refused_in_the_name_of_their_type(tmpdir, name, table):
    if name == 'Reader':
        path = fixture_path('real', 'detector-d.raw.log')
    else:
        path = str(tmpdir.join('events.out.tfevents.1'))
        tmpdir.join('events.out.tfevents.1').write_binary(
            b''.join(frame(event(step, summary=[simple_value('loss', 1.0 / step)]))
                     for step in range(1, 4)))
    names, refused = run_script(tmpdir, DURING_VIEW, name, path, table)
    assert names and refused == ['the %s is in use by a call that has not returned' % name]
