# Event files read by log.rawlog.Events and the run model, against tensorboard's own
# EventAccumulator on files that tensorboardX and tensorboard's writer made: TF1 and TF2
# scalars among images and histograms, a run of two files, a file cut mid-record, a record
# with a broken CRC, a resume. The framing's bounds on records made by hand are in
# test_event_framing.py.
import json
import os
import shutil
import struct

import pytest

import log.rawlog as rawlog
from event_fixtures import accumulated, only_file, read_events, record, tensorboard_or_skip
from log.cli import summary
from log.cli.model.run import Run
from log.cli.model.series import is_rate
from log.cli.sources import event_files, opening


def same_scalars(ours, oracle):
    """Every tag, step and value equal. A record is one step of every tag, timed by the
    first event of that step (to the microsecond the reader keeps)."""
    assert sorted(ours) == sorted(oracle)
    first_at = {}
    for records in oracle.values():
        for step, wall_time, _ in records:
            first_at[step] = min(wall_time, first_at.get(step, wall_time))
    for tag in oracle:
        assert [(s, v) for s, _, v in ours[tag]] == [(s, v) for s, _, v in oracle[tag]], tag
        assert all(first_at[b[0]] - 2e-6 < a[1] < b[1] + 2e-6
                   for a, b in zip(ours[tag], oracle[tag])), tag


def model_of(path):
    run = Run('run', opening.open_run(path), {})
    run.poll(final=True)
    run.finish()
    return run


def model_scalars(run):
    """{tag: [(step, value)]} of what the run model keeps."""
    return dict((s.name, [(int(i), float(v)) for i, v in zip(s.iters, s.values)])
                for s in run.series)


def tensorboardx_run(directory, steps=60):
    """TF1-style scalars (simple_value), with images and histograms among them."""
    tensorboardX, _ = tensorboard_or_skip()
    import numpy as np
    writer = tensorboardX.SummaryWriter(str(directory))
    for step in range(steps):
        writer.add_scalar('train/loss', 2.0 / (step + 1), step)
        writer.add_scalar('train/lr', 0.1 * 0.97 ** step, step)
        if step % 10 == 0:
            writer.add_image('sample', np.full((3, 8, 8), step % 255, dtype=np.uint8), step)
            writer.add_histogram('weights', np.linspace(-1, 1, 50) * step, step)
            writer.add_scalar('val/accuracy', step / 100.0, step)
    writer.close()
    return str(directory)


def tensorboard_v1_run(directory):
    """tensorboard's own event writer with TF1 protos: a scalar and an image in one
    Summary, and scalars of three tags in another."""
    tensorboard_or_skip()
    from tensorboard.compat.proto import event_pb2, summary_pb2
    from tensorboard.summary.writer.event_file_writer import EventFileWriter
    writer = EventFileWriter(str(directory))
    for step in range(0, 200, 7):
        image = summary_pb2.Summary.Image(height=1, width=1, colorspace=1,
                                          encoded_image_string=b'\x89PNG' + b'\0' * 300)
        values = [summary_pb2.Summary.Value(tag='loss', simple_value=1.0 / (1 + step)),
                  summary_pb2.Summary.Value(tag='picture', image=image),
                  summary_pb2.Summary.Value(tag='top1', simple_value=step * 0.25),
                  summary_pb2.Summary.Value(tag='learning_rate', simple_value=1e-3)]
        writer.add_event(event_pb2.Event(wall_time=1.7e9 + step, step=step,
                                         summary=summary_pb2.Summary(value=values)))
    writer.close()
    return str(directory)


# TF2 scalars: a 0-dimensional tensor, the scalars plugin named in the first value of each
# tag only (as tf.summary writes them), the value in the typed list or in tensor_content.
TF2_CASES = [('float32', 'list'), ('float64', 'list'), ('float16', 'list'),
             ('int32', 'list'), ('int64', 'list'), ('uint8', 'list'), ('int8', 'list'),
             ('float32', 'content'), ('float64', 'content'), ('float16', 'content'),
             ('int16', 'content')]
# Types that tensorboard's own make_ndarray cannot read back: checked against numpy alone.
UNREAD_BY_ORACLE = [('uint32', 'list'), ('uint64', 'content'), ('uint16', 'list'),
                    ('bfloat16', 'list'), ('bfloat16', 'content')]


def tf2_tensor(dtype, how, value):
    import numpy as np
    from tensorboard.compat.proto import tensor_pb2, types_pb2
    from tensorboard.util import tensor_util
    if dtype == 'bfloat16':
        # The top 16 bits of a float32; tensorboard's make_tensor_proto has no bfloat16.
        bits = int(np.array(value, dtype=np.float32).view(np.uint32)) >> 16
        if how == 'list':
            return tensor_pb2.TensorProto(dtype=types_pb2.DT_BFLOAT16, half_val=[bits])
        return tensor_pb2.TensorProto(dtype=types_pb2.DT_BFLOAT16,
                                      tensor_content=struct.pack('<H', bits))
    number = np.array(value).astype(dtype)
    proto = tensor_util.make_tensor_proto(number)
    if how == 'content':
        content = tensor_pb2.TensorProto(dtype=proto.dtype, tensor_content=number.tobytes())
        content.tensor_shape.CopyFrom(proto.tensor_shape)
        return content
    return proto


def tf2_value(dtype, step):
    return (step * 37 % 101) - (0 if 'u' in dtype else 20)


def tf2_run(directory, cases=TF2_CASES):
    tensorboard_or_skip()
    from tensorboard.compat.proto import event_pb2, summary_pb2
    from tensorboard.plugins.scalar import metadata
    from tensorboard.summary.writer.event_file_writer import EventFileWriter
    writer = EventFileWriter(str(directory))
    for step in range(12):
        values = []
        for dtype, how in cases:
            value = summary_pb2.Summary.Value(tag='%s/%s' % (dtype, how),
                                              tensor=tf2_tensor(dtype, how, tf2_value(dtype, step)))
            if step == 0:
                value.metadata.CopyFrom(metadata.create_summary_metadata('', ''))
            values.append(value)
        writer.add_event(event_pb2.Event(wall_time=1.7e9 + step / 3.0, step=step,
                                         summary=summary_pb2.Summary(value=values)))
    writer.close()
    return str(directory)


def tensorboard_writer_run(directory):
    """tensorboard.summary.Writer: the TF2 form as tensorboard itself writes it."""
    tensorboard_or_skip()
    import tensorboard.summary
    writer = tensorboard.summary.Writer(tensorboard.summary.DirectoryOutput(str(directory)))
    for step in range(40):
        writer.add_scalar('eval/loss', 3.0 - step * 0.05, step=step * 5)
        writer.add_scalar('eval/mAP', step * 0.01, step=step * 5)
    writer.close()
    return str(directory)


WRITERS = [tensorboardx_run, tensorboard_v1_run, tf2_run, tensorboard_writer_run]


@pytest.mark.parametrize('write', WRITERS, ids=lambda w: w.__name__)
def test_every_scalar_is_what_event_accumulator_reads(tmpdir, write):
    path = only_file(write(tmpdir.join('run')))
    oracle = accumulated(path)
    assert oracle and all(oracle.values())
    same_scalars(read_events(path), oracle)
    # The run model of the directory keeps the same, every tag a series by its name.
    kept = model_scalars(model_of(str(tmpdir.join('run'))))
    assert kept == dict((tag, [(s, v) for s, _, v in records])
                        for tag, records in oracle.items())


def test_tf2_scalars_of_every_number_type_are_read(tmpdir):
    """Every TF2 case, also those the oracle cannot read, gives each value as numpy has it
    in the tensor's type."""
    import numpy as np
    cases = TF2_CASES + UNREAD_BY_ORACLE
    ours = read_events(only_file(tf2_run(tmpdir.join('run'), cases)))
    assert sorted(ours) == sorted('%s/%s' % case for case in cases)
    for dtype, how in cases:
        expected = [float(np.array(tf2_value(dtype, step), dtype=np.float32 if dtype == 'bfloat16'
                                   else dtype)) for step in range(12)]
        got = [v for _, _, v in ours['%s/%s' % (dtype, how)]]
        if dtype == 'bfloat16':  # 8 bits of mantissa
            assert all(abs(g - e) <= abs(e) / 128 for g, e in zip(got, expected)), got
        else:
            assert got == expected, (dtype, how)


def test_the_kind_rule_makes_losses_learning_rates_and_scores(tmpdir):
    run = model_of(tensorboardx_run(tmpdir.join('run')))
    kinds = dict((s.name, s.kind) for s in run.series)
    assert kinds == {'train/loss': 'loss', 'train/lr': 'lr', 'val/accuracy': 'score'}
    # the one rule of every log's learning rates
    assert [is_rate(t) for t in ('lr', 'opt/learning_rate', 'lr-Adam', 'lrs', 'clr',
                                 'train/lr_group0', 'optimizer.lr', 'base_lr', 'lr-SGD',
                                 'learning-rate', 'val/accuracy', 'flr_x')] == \
        [True, True, True, False, False, True, True, True, True, True, False, False]


def test_a_run_of_two_files_merges_them_in_their_names_order(tmpdir):
    """The later steps written first, into the file whose name sorts last: the files are
    read in their names' order (TensorBoard's), not in the order they were written."""
    tensorboardX, _ = tensorboard_or_skip()
    run = tmpdir.mkdir('run')
    for name, steps in (('events.out.tfevents.200.host.b', range(30, 60)),
                        ('events.out.tfevents.100.host.a', range(0, 30))):
        made = tmpdir.join('made-' + name[-1])
        writer = tensorboardX.SummaryWriter(str(made))
        for step in steps:
            writer.add_scalar('loss', 100.0 - step, step)
            if step % 3 == 0:
                writer.add_scalar('acc', step / 60.0, step)
        writer.close()
        os.rename(only_file(made), str(run.join(name)))
    assert [os.path.basename(f) for f in event_files.event_files(str(run))] == \
        ['events.out.tfevents.100.host.a', 'events.out.tfevents.200.host.b']
    oracle = accumulated(str(run))
    assert [s for s, _, _ in oracle['loss']] == list(range(60))
    merged = {}
    for path in event_files.event_files(str(run)):
        for tag, records in read_events(path).items():
            merged.setdefault(tag, []).extend(records)
    same_scalars(merged, oracle)
    assert model_scalars(model_of(str(run))) == dict(
        (tag, [(s, v) for s, _, v in records]) for tag, records in oracle.items())


def test_a_new_file_after_those_read_is_appended_one_before_them_a_reset(tmpdir):
    run = tmpdir.mkdir('run')
    source = event_files.open_run(str(run))  # no event file yet

    def add(name, step):
        run.join('events.out.tfevents.' + name).write_binary(record(step, float(step)))
        return source.read()

    assert source.read() == 'unchanged'
    assert add('2', 20) == 'appended'
    assert add('3', 30) == 'appended'
    assert add('1', 10) == 'reset'  # clock skew, say: the run's first records change
    assert [list(r.iters) for r in source.readings()] == [[10.0, 20.0, 30.0]]
    run.join('events.out.tfevents.2').remove()
    assert source.read() == 'reset'
    assert source.read() == 'unchanged'


def records_of(data):
    """The (start, end) of each TFRecord in data."""
    found, at = [], 0
    while at < len(data):
        length = struct.unpack('<Q', data[at:at + 8])[0]
        found.append((at, at + 16 + length))
        at += 16 + length
    return found


def test_a_record_cut_off_at_the_end_waits_for_the_rest(tmpdir):
    path = only_file(tensorboardx_run(tmpdir.join('run'), steps=30))
    with open(path, 'rb') as f:
        data = f.read()
    records = records_of(data)
    start, end = records[-5]
    growing = str(tmpdir.join('events.out.tfevents.growing'))
    for cut in (start + 5, start + 12, (start + end) // 2, end - 1):
        with open(growing, 'wb') as f:
            f.write(data[:cut])
        events = rawlog.Events(growing)
        events.read()
        assert events.offset == start and events.corrupt_records == 0
        cut_copy = str(tmpdir.join('events.out.tfevents.cut'))
        shutil.copy(growing, cut_copy)
        # The oracle on the cut file: the records before the cut.
        same_scalars(read_events(growing), accumulated(cut_copy))
        with open(growing, 'ab') as f:
            f.write(data[cut:])
        assert events.read() == 'appended'
        assert events.offset == len(data) and events.corrupt_records == 0
    same_scalars(read_events(growing), accumulated(path))


@pytest.mark.parametrize('where', ['data', 'data crc', 'length', 'length crc'])
def test_a_record_with_a_broken_crc_is_counted_and_skipped(tmpdir, where):
    path = only_file(tensorboardx_run(tmpdir.join('run'), steps=30))
    with open(path, 'rb') as f:
        data = bytearray(f.read())
    start, end = records_of(bytes(data))[20]
    at = {'data': start + 14, 'data crc': end - 2, 'length': start + 1,
          'length crc': start + 9}[where]
    data[at] ^= 0x40
    broken = str(tmpdir.join('broken', 'events.out.tfevents.1'))
    os.makedirs(os.path.dirname(broken))
    with open(broken, 'wb') as f:
        f.write(bytes(data))
    # The oracle reads the file without that record.
    os.makedirs(str(tmpdir.join('without')))
    with open(str(tmpdir.join('without', 'events.out.tfevents.1')), 'wb') as f:
        f.write(bytes(data[:start] + data[end:]))
    events = rawlog.Events(broken)
    events.read()
    assert events.corrupt_records == 1 and events.offset == len(data)
    same_scalars(read_events(broken), accumulated(str(tmpdir.join('without'))))
    # Reported once, in the summary's and the watch's words, and in the summary's JSON.
    run = model_of(str(tmpdir.join('broken')))
    assert run.where().endswith('; 1 corrupt record skipped')
    assert [json.loads(line)['corrupt_records'] for line in summary.json_lines([run]).splitlines()
            if json.loads(line)['type'] == 'run'] == [1]
    assert run.status().startswith('%d events; iteration 29' % events.events)


def test_a_step_that_goes_back_is_a_resume_by_the_run_models_rule(tmpdir):
    """The restarted run's records supersede the first attempt's past its restart step, as
    TensorBoard purges orphaned steps: the model keeps the oracle's records but those."""
    tensorboardX, _ = tensorboard_or_skip()
    run = tmpdir.join('run')
    writer = tensorboardX.SummaryWriter(str(run))
    for attempt, steps in enumerate((range(0, 20), range(12, 30))):  # restarted at step 12
        for step in steps:
            writer.add_scalar('loss', step * 1.5 + 100 * attempt, step)
    writer.close()
    oracle = [(s, v) for s, _, v in accumulated(str(run))['loss']]
    restart = next(i for i in range(1, len(oracle)) if oracle[i][0] < oracle[i - 1][0])
    purged = [r for r in oracle[:restart] if r[0] <= oracle[restart][0]] + oracle[restart:]
    assert model_scalars(model_of(str(run))) == {'loss': purged}
