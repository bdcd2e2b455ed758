# The raw reader's attempts: where a log's solver starts again (a second stage, a resume from a
# snapshot, iterations that fall back), each attempt's marker, train net and snapshot, the
# attempt of every record, and the solver's parameters as last printed. Each log is read whole
# and cut at every byte. Runs on Python 2 and 3 alike and needs only the built module.
import array

import pytest

from log import rawlog
from rawlog_logs import outputs, read_in_pieces, read_whole, record, write


def iteration(time, n, loss):
    return record(time, 'Iteration %d, loss = %s' % (n, loss))


def solver(time, net='train.prototxt', parameters=('base_lr: 0.01', 'max_iter: 100')):
    """A solver's start: its parameters, its train net and its "Solving" line."""
    return (record(time, 'Initializing solver from parameters: ', 'solver.cpp:48')
            + ''.join(line + '\n' for line in parameters)
            + record(time, 'Creating training net from net file: %s' % net, 'solver.cpp:81')
            + record(time, 'Solving VGG16', 'solver.cpp:279'))


def restore(time, snapshot):
    return record(time, 'Restoring previous solver status from %s' % snapshot, 'solver.cpp:290')


CASES = [
    ('two nets, the train series first printed by the second',
     solver('10:00:00.0', 'rpn/stage1.prototxt') + iteration('10:00:01.0', 0, 1)
     + iteration('10:00:02.0', 80000, 0.5)
     + solver('11:00:00.0', 'fast_rcnn/stage1.prototxt') + iteration('11:00:01.0', 0, 2)
     + outputs('Train', '11:00:01.0', [('loss_cls', 0.7)]) + iteration('11:00:02.0', 20, 1.5)
     + outputs('Train', '11:00:02.0', [('loss_cls', 0.6)]),
     [('solver', 'rpn/stage1.prototxt', None), ('solver', 'fast_rcnn/stage1.prototxt', None)],
     {'solver': [0, 0, 1, 1], 'train': [1, 1]}),
    ('a resume from a snapshot',
     solver('10:00:00.0') + iteration('10:00:01.0', 50000, 1) + iteration('10:00:02.0', 60000, 0.9)
     + solver('12:00:00.0') + restore('12:00:00.0', 'x_iter_50000.solverstate')
     + iteration('12:00:01.0', 50000, 1),
     [('solver', 'train.prototxt', None),
      ('restore', 'train.prototxt', 'x_iter_50000.solverstate')],
     {'solver': [0, 0, 1]}),
    ('iterations falling back without a marker',
     iteration('10:00:01.0', 0, 1) + iteration('10:00:02.0', 100, 0.5) + iteration('10:00:03.0', 100, 0.4)
     + iteration('10:00:04.0', 20, 2),
     [('start', None, None), ('fallback', None, None)],
     {'solver': [0, 0, 0, 1]}),
    ('markers before any iteration belong to the first attempt',
     record('10:00:00.0', 'Solving Net') + restore('10:00:00.0', 'a.solverstate')
     + record('10:00:00.0', 'Solving Net') + iteration('10:00:01.0', 10, 1),
     [('restore', None, 'a.solverstate')],
     {'solver': [0]}),
    ('a net given as a parameter has no name; one iteration repeated is no fall',
     record('10:00:00.0', 'Creating training net from net parameter.')
     + iteration('10:00:01.0', 10, 1) + iteration('10:00:01.0', 10, 2),
     [('start', None, None)],
     {'solver': [0, 0]}),
    ('no record', 'just the script talking\n', [('start', None, None)], {}),
]


def attempts_of(reader):
    return (reader.attempts(),
            dict((t, reader.record_attempts(t).tolist()) for t in reader.series_tables()))


@pytest.mark.parametrize('name, text, attempts, records', CASES, ids=[c[0] for c in CASES])
def test_attempts_whole_and_cut_anywhere(tmpdir, name, text, attempts, records):
    path = str(tmpdir.join('raw.log'))
    data = text.encode('ascii')
    write(path, data)
    whole = read_whole(path, year=2017)
    assert attempts_of(whole) == (attempts, records)
    for t in whole.series_tables():
        got = whole.record_attempts(t)
        assert isinstance(got, array.array) and got.typecode == 'I'
        assert len(got) == len(whole.series(t)[1])
    for cut in range(len(data) + 1):
        reader = read_in_pieces(tmpdir.join('cut.log'), data, [cut], year=2017)
        assert attempts_of(reader) == (attempts, records), 'cut at %d' % cut


def test_a_change_of_attempts_or_parameters_alone_is_appended(tmpdir):
    path = str(tmpdir.join('raw.log'))
    write(path, iteration('10:00:01.0', 0, 1).encode('ascii'))
    reader = read_whole(path)
    steps = []
    for more in [record('10:00:02.0', 'Initializing solver from parameters: '), 'base_lr: 1\n',
                 'script output\n', restore('10:00:03.0', 's.solverstate')]:
        write(path, more.encode('ascii'), 'ab')
        steps.append((reader.read(), len(reader.attempts()), reader.parameters()))
    assert steps == [('appended', 2, {}), ('appended', 2, {'base_lr': '1'}),
                     ('unchanged', 2, {'base_lr': '1'}), ('appended', 2, {'base_lr': '1'})]
    assert reader.attempts()[1] == ('restore', None, 's.solverstate')


def test_record_attempts_of_an_unknown_table():
    reader = rawlog.Reader(__file__)
    with pytest.raises(ValueError, match="record_attempts: 'nope' is no table"):
        reader.record_attempts('nope')


PARAMETERS = (
    'test_iter: 100', 'base_lr: 0.001', 'lr_policy: "step"', 'test_iter: 200',
    'train_state {', '  level: 0', '  nested {', '    stage: "deep"', '  }', '}',
    'snapshot_prefix: "vgg16_faster_rcnn"', 'k' * 257 + ': long key', 'v: ' + 'x' * 257,
    'not a parameter', ':no key')


NET = (record('10:00:00.0', 'Initializing net from parameters: ', 'net.cpp:42')
       + 'name: "%s"\nlayer {\n  name: "data"\n  data_param {\n    batch_size: %d\n  }\n}\n'
       + 'layer {\n  name: "loss"\n  batch_size: 7\n}\n')


@pytest.mark.parametrize('text, want', [
    (solver('10:00:00.0', parameters=PARAMETERS),
     {'test_iter': '100', 'base_lr': '0.001', 'lr_policy': 'step',
      'snapshot_prefix': 'vgg16_faster_rcnn'}),
    # The last attempt that printed any; a record ends them.
    (solver('10:00:00.0', parameters=('a: 1',)) + iteration('10:00:01.0', 1, 1)
     + solver('10:00:02.0', parameters=('b: 2',)) + 'c: 3\n' + iteration('10:00:03.0', 1, 1)
     + solver('10:00:04.0', parameters=()),
     {'b': '2'}),
    (solver('10:00:00.0', parameters=['p%d: %d' % (k, k) for k in range(70)]),
     dict(('p%d' % k, str(k)) for k in range(64))),
    (iteration('10:00:01.0', 1, 1) + 'a: 1\n', {}),
    # The training net printed after them: its own name and its first batch size; not the
    # names of its layers, nor the test net's.
    (solver('10:00:00.0', parameters=('base_lr: 0.01',)) + NET % ('LeNet', 64)
     + record('10:00:00.0', 'Creating test net (#0) specified by net file: t.prototxt')
     + NET % ('TestNet', 100),
     {'base_lr': '0.01', 'net_name': 'LeNet', 'batch_size': '64'}),
    # A net printed without the solver's parameters before it is none of theirs.
    (NET % ('LeNet', 64), {}),
])
def test_parameters(tmpdir, text, want):
    path = str(tmpdir.join('raw.log'))
    write(path, text.encode('ascii'))
    assert read_whole(path).parameters() == want
