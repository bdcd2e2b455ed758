# The raw-log tests' own logs and readers: a table as rows, a log written and read whole, glog
# records of the solver's lines made by hand, and a small log for each oddity of the real logs.
import array
import csv
import math
import os

from log import rawlog


def rows(columns):
    """The table as a list of row tuples, None for an empty (NaN) cell."""
    assert all(isinstance(c, array.array) and c.typecode == 'd' for c in columns)
    assert len(set(len(c) for c in columns)) <= 1
    return [tuple(None if math.isnan(v) else v for v in row) for row in zip(*columns)]


def csv_rows(path):
    with open(path) as f:
        records = list(csv.reader(f))[1:]
    return [tuple(float(cell) if cell else None for cell in record) for record in records]


def tables(reader):
    return rows(reader.train()), rows(reader.test())


def read_whole(path, **options):
    reader = rawlog.Reader(path, **options)
    reader.read()
    return reader


def write(path, data, mode='wb'):
    with open(str(path), mode) as f:
        f.write(data)


def record(time, message, where='solver.cpp:228', day='0415'):
    """One glog record as the framework writes it."""
    return 'I%s %s 17038 %s] %s\n' % (day, time, where, message)


def outputs(net, time, pairs, day='0415'):
    return ''.join(record(time, '    %s net output #%d: %s = %s (* 1 = %s loss)' % (net, k, n, v, v),
                          'solver.cpp:244', day)
                   for k, (n, v) in enumerate(pairs))


def lr_line(time, iteration, lr, day='0415'):
    return record(time, 'Iteration %d, lr = %s' % (iteration, lr), 'sgd_solver.cpp:106', day)


def display(time, iteration, pairs, lr=None, day='0415', net='Train',
            line='Iteration %d, loss = 1'):
    """One iteration's block: its solver line at time + "0", the outputs at time + "1" and its
    lr line, when given, at time + "2" (time with five fraction digits)."""
    return (record(time + '0', line % iteration, day=day) + outputs(net, time + '1', pairs, day)
            + (lr_line(time + '2', iteration, lr, day) if lr is not None else ''))


def read_whole_text(text, **options):
    import tempfile
    handle, path = tempfile.mkstemp()
    try:
        os.write(handle, text.encode('ascii'))
        os.close(handle)
        return read_whole(path, **options)
    finally:
        os.remove(path)


def read_in_pieces(path, data, cuts, **options):
    """Writes data in pieces cut at the given offsets, reading after each one."""
    reader = rawlog.Reader(str(path), **options)
    write(path, b'')
    assert reader.read() == 'unchanged'
    start = 0
    for cut in list(cuts) + [len(data)]:
        write(path, data[start:cut], 'ab')
        def held():
            return tables(reader), reader.solver_lines, reader.attempts(), reader.parameters()
        before = held()
        status = reader.read()
        assert status == ('appended' if held() != before else 'unchanged')
        assert reader.offset <= cut
        start = cut
    return reader


# One small log per oddity of the real logs.
CLASSIFIER_A = (
    '\n\n\n'
    + record('23:59:59.500000', 'Solving SmallNet', 'solver.cpp:279', '0520')
    + lr_line('23:59:59.600000', 80, '0.0001', '0520')
    + display('23:59:59.70000', 100, [('accuracy', '0.2'), ('loss', '1.6')], day='0520',
              net='Test', line='Iteration %d, Testing net (#0)')
    + display('00:00:00.25000', 100, [('loss', '1.7')], '1e-007', '0521',
              line='Iteration %d (0 iter/s, 0.7s/20 iters), loss = 1.7')
    + display('00:00:01.50000', 200, [('accuracy', '0.3'), ('loss', '1.5')], day='0521',
              net='Test', line='Iteration %d, Testing net (#0)')
).replace('\n', '\r\n') + 'I0521 00:00:02.000000 1 sgd'

DETECTOR_A = (
    record('10:04:40.000000', 'Solving VGG_ILSVRC_16_layers', 'solver.cpp:280')
    + display('10:04:41.00000', 0, [('loss_bbox', '0.1'), ('loss_cls', '0.7'),
                                    ('rpn_cls_loss', '0.6'), ('rpn_loss_bbox', '0.05')], '0.005')
    + 'Solving...\nspeed: 0.5s / iter\nspeed: 0'
    + display('10:04:44.50000', 20, [('loss_bbox', '0.2'), ('loss_cls', '0.4'),
                                     ('rpn_cls_loss', '0.3'), ('rpn_loss_bbox', '0.02')], '0.0005')
)

DETECTOR_B = (
    record('08:00:00.000000', 'Solving VGG', 'solver.cpp:280')
    + display('08:00:01.00000', 36580, [('loss_bbox', '0'), ('loss_cls', '4.16633e-05'),
                                        ('rpn_cls_loss', '-0.25'), ('rpn_loss_bbox', 'nan')],
              '0.0005')
    + display('08:00:02.00000', 36600, [('loss_bbox', '1E+2'), ('loss_cls', '-nan'),
                                        ('rpn_cls_loss', 'inf'), ('rpn_loss_bbox', '7.5e-310')])
)

DETECTOR_C = (
    record('23:00:00.000000', 'Solving VGG', 'solver.cpp:280', '0227')
    + display('23:30:00.00000', 0, [('loss_bbox', '1')], '0.005', '0227')
    + display('00:30:00.00000', 20, [('loss_bbox', '2')], '0.0025', '0228')
    + display('01:00:00.00000', 40, [('loss_bbox', '3')], day='0301')
)

DETECTOR_D = (
    'WARNING: Logging before InitGoogleLogging() is written to STDERR\n'
    + record('15:50:06.546828', 'Initializing solver from parameters: ', 'solver.cpp:48')
    + 'base_lr: 0.001\n'
    + display('15:50:07.96447', 0, [('loss_cls', '0.705697'), ('my_loss_bbox', '1.94159e-05'),
                                    ('rpn_cls_loss', '0.110066'), ('rpn_loss_bbox', '0.000577397')],
              '0.001')
)

DETECTOR_E = (
    record('09:00:00.000000', 'Solving ZF', 'solver.cpp:280')
    + display('09:00:01.00000', 0, [('rpn_cls_loss', '0.69'), ('rpn_loss_bbox', '0.1')], '0.001',
              line='Iteration %d (-0.0110884 iter/s, 0.04s/20 iters), loss = 0.9')
    + display('09:00:02.00000', 20, [('rpn_cls_loss', '0.5'), ('rpn_loss_bbox', '0.09')],
              line='Iteration %d (10 iter/s, 2s/20 iters), loss = 0.8')
    + 'Wrote RPN proposals to output/proposals.pkl\n'
    + record('09:04:00.000000', 'Solving ZF', 'solver.cpp:280')
    + display('09:04:02.00000', 0, [('bbox_loss', '0.3'), ('cls_loss', '0.8')], '0.002',
              line='Iteration %d (-0.02 iter/s, 0.05s/20 iters), loss = 1.1')
)

CLASSIFIER_B = (
    record('10:27:16.124927', 'Solving LeNet', 'solver.cpp:250', '0827')
    + display('10:27:16.26108', 9900, [('accuracy', '0.99'), ('loss', '0.05')], day='0827',
              net='Test', line='Iteration %d, Testing net (#0)')
    + display('10:27:16.26299', 9900, [('loss', '-7.82311e-08')], day='0827',
              line='Iteration %d, loss = -7.82311e-08')
    + record('10:27:16.263011', 'Iteration 9900, lr = 0.00596843', 'solver.cpp:486', '0827')
    + display('10:27:17.10000', 10000, [('accuracy', '0.9913'), ('loss', '0.0509408')],
              day='0827', net='Test', line='Iteration %d, Testing net (#0)')
    + record('10:27:17.200000', 'Optimization Done.', 'solver.cpp:254', '0827')
)
