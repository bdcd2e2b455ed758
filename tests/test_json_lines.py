# JSON-lines logs: log.rawlog's JsonLines scanner against Python's json on every kind of
# line, read whole and in pieces; the trainers' own logs (hand-written after each one's
# format, each with its quirk) through the run model; --step.
import json
import math
import os
import struct
import subprocess
import sys

import pytest

import log.rawlog
from isolated import python_m_log
from log.cli.model.run import Run
from log.cli.sources import formats, json_lines
from log.cli.sources.steps import EpochSteps

HERE = os.path.dirname(os.path.abspath(__file__))
FORMATS = os.path.join(HERE, 'fixtures', 'formats')
STEPS = ('step', 'iter')

# Lines and what makes each hard; Python's json decides what each holds.
LINES = [
    b'{"step": 1, "loss": 0.5}',
    b'  {"step" :2,"loss":1e-3 , "acc": -0.0}  ',  # spaces everywhere, a negative zero
    b'{"iter": 3, "loss": 0.1234567890123456789, "big": 12345678901234567890}',
    b'{"step": 4, "loss": NaN, "up": Infinity, "down": -Infinity}',  # as Python writes them
    b'{"step": 5, "l\\u00f6ss": 2.5e+300, "tiny": 4.9e-324, "huge": 1e400}',
    b'{"step": 6, "a\\"b": 1, "tab\\t": 2, "\\ud83d\\ude00": 3}',  # escaped keys
    b'{"step": 7, "nested": {"x": [1, {"y": "}"}]}, "after": 7.5}',  # skipped by brackets
    b'{"step": 8, "ok": true, "no": false, "none": null, "text": "9"}',  # no numbers
    b'{"step": 9, "loss": 1, "loss": 2, "step": 10}',  # the last of a key given twice
    b'{"iter": 11, "step": 12, "x": 0}',  # step comes before iter
    b'{"step": "13", "x": 1}',  # a step that is no number: another kind of record
    b'{"seed": 42, "name": "run"}',  # no step: facts
    b'{}',
    b'[1, 2]',
    b'{"step": 14, "x": 1} trailing',
    b'{"step": 15, "x": 01}',
    b'{"step": 16, "x": 1.}',
    b'{"step": 17, "x": .5}',
    b'{"step": 18, "x": +1}',
    b"{'step': 19}",
    b'{"step": 20, "x": "a\x01b"}',  # a control byte in a string
    b'{"step": 21, "x": "\\q"}',  # a bad escape
    b'{"step": 22, "x": 1',  # unclosed
    b'{"step": 23 "x": 1}',
    b'   ',
    b'{"step": 24, "mode": "val", "x": 2}',
    b'{"step": 25, "mode": "v\\u0061l", "x": 3}',
]


def oracle(lines):
    """What Python's json makes of the lines: (records as (step, group, {name: value}),
    lines that hold no object, objects without a step)."""
    records, bad, other = [], 0, 0
    for line in lines:
        if not line.strip():
            continue
        try:
            found = json.loads(line.decode('utf-8'))
        except ValueError:
            found = None
        if not isinstance(found, dict):
            bad += 1
            continue
        numbers = dict((k, float(v)) for k, v in found.items()
                       if isinstance(v, (int, float)) and not isinstance(v, bool))
        step = next((numbers[k] for k in STEPS if k in numbers), None)
        if step is None or math.isinf(step) or math.isnan(step):
            other += 1
            continue
        group = found.get('mode') if isinstance(found.get('mode'), str) else ''
        records.append((step, group, numbers))
    return records, bad, other


def scanned(path):
    """What JsonLines makes of the file, read to its end in as many reads as it takes, in
    the oracle's form."""
    lines = log.rawlog.JsonLines(path, STEPS, 'mode')
    names, records = [], []
    while True:
        lines.read()
        got, groups, steps, keys, record_groups, counts, rows, values, _ = lines.take()
        names.extend(got)
        steps = struct.unpack('%dd' % (len(steps) // 8), steps)
        record_groups = struct.unpack('%dI' % len(steps), record_groups)
        counts = struct.unpack('%dQ' % (len(counts) // 8), counts)
        rows = struct.unpack('%dI' % (len(rows) // 4), rows)
        values = struct.unpack('%dd' % len(rows), values)
        batch = [(step, groups[g], {}) for step, g in zip(steps, record_groups)]
        at = 0
        for name, count in enumerate(counts):
            for row, value in zip(rows[at:at + count], values[at:at + count]):
                batch[row][2][names[name]] = value
            at += count
        records.extend(batch)
        if not lines.more:
            return records, lines.bad_lines, lines.other_lines


def same(a, b):
    """Equal records, NaN equal to NaN and each float to its last bit."""
    return json.dumps(a, sort_keys=True) == json.dumps(b, sort_keys=True) and all(
        struct.pack('d', x) == struct.pack('d', y)
        for (_, _, u), (_, _, v) in zip(a, b) for x, y in zip(
            [u[k] for k in sorted(u)], [v[k] for k in sorted(v)]))


@pytest.mark.skipif(sys.version_info[0] < 3, reason="2.7's json keeps no lone surrogates")
@pytest.mark.parametrize('end', [b'\n', b'\r\n', b'\r'])
def test_the_scanner_reads_each_line_as_pythons_json_does(tmpdir, end):
    path = str(tmpdir.join('m.json'))
    with open(path, 'wb') as f:
        f.write(end.join(LINES) + end)
    expected = oracle(LINES)
    got = scanned(path)
    assert got[1:] == expected[1:]
    assert same(got[0], expected[0])


def test_the_scanner_gives_the_same_records_fed_in_any_pieces(tmpdir):
    path = str(tmpdir.join('m.json'))
    data = b'\n'.join(LINES) + b'\n'
    whole = str(tmpdir.join('whole.json'))
    with open(whole, 'wb') as f:
        f.write(data)
    expected = scanned(whole)
    for piece in (1, 7, 64):
        with open(path, 'wb'):
            pass
        lines = log.rawlog.JsonLines(path, STEPS, 'mode')
        taken = []
        for start in range(0, len(data), piece):
            with open(path, 'ab') as f:
                f.write(data[start:start + piece])
            lines.read()
            taken.append(lines.take())
        steps = b''.join(t[2] for t in taken)
        assert list(struct.unpack('%dd' % (len(steps) // 8), steps)) == [
            step for step, _, _ in expected[0]]
        assert (lines.bad_lines, lines.other_lines) == expected[1:]
        assert b''.join(t[8] for t in taken) == b''.join(
            line.strip() + b'\n' for line in LINES if b'seed' in line or line == b'{}' or
            b'"13"' in line)


def test_a_rewritten_log_starts_afresh_and_a_long_read_stops_to_be_taken(tmpdir):
    path = str(tmpdir.join('m.json'))
    count = 120000  # 2.4 million values: more than a read holds
    with open(path, 'w') as f:
        for step in range(count):
            f.write(json.dumps(dict([('step', step)] + [('v%d' % i, i) for i in range(20)]))
                    + '\n')
    lines = log.rawlog.JsonLines(path, STEPS, 'mode')
    lines.read()
    first = lines.take()
    assert lines.more and 0 < len(first[2]) // 8 < count
    while lines.more:
        lines.read()
        lines.take()
    assert lines.records == count
    with open(path + '.new', 'w') as f:
        f.write('{"step": 5, "other": 1.5}\n')
    os.rename(path + '.new', path)
    assert lines.read() == 'reset'
    names, _, steps = lines.take()[:3]
    assert names == STEPS + ('mode', 'other') and struct.unpack('d', steps) == (5.0,)
    assert lines.records == 1


def test_bad_arguments_are_refused(tmpdir):
    path = str(tmpdir.join('m.json'))
    open(path, 'w').close()
    for steps, group, error in [((), 'mode', ValueError), (('a',) * 9, 'mode', ValueError),
                                (('step', 'step'), 'mode', ValueError),
                                (('step',), 'step', ValueError), ((1,), 'mode', TypeError),
                                (('step',), None, TypeError)]:
        with pytest.raises(error):
            log.rawlog.JsonLines(path, steps, group)


HOSTILE = r'''
import random, sys
import log.rawlog
path, seed = sys.argv[1], int(sys.argv[2])
rng = random.Random(seed)
pieces = [b'{', b'}', b'[', b']', b'"', b'\\', b'\\u', b':', b',', b'1', b'-', b'e', b'.',
          b'NaN', b'Infinity', b'"step"', b'"mode"', b' ', b'\n', b'\r', b'\x00', b'\xff',
          b'"step": 1', b'true', b'"a"']
with open(path, 'wb') as f:
    f.write(b''.join(rng.choice(pieces) for _ in range(200000)))
lines = log.rawlog.JsonLines(path, ('step',), 'mode')
while True:
    lines.read()
    lines.take()
    if not lines.more:
        break
print(lines.records + lines.bad_lines + lines.other_lines)
'''


def test_random_bytes_never_crash_the_scanner(tmpdir):
    """In a child: a crash is a failure, not the end of the test run."""
    for seed in range(3):
        path = str(tmpdir.join('h.json'))
        out = subprocess.check_output([sys.executable, '-c', HOSTILE, path, str(seed)])
        with open(path, 'rb') as f:
            lines = [l for l in f.read().replace(b'\r', b'\n').split(b'\n')[:-1] if l.strip()]
        # Every line that is not blank is a record, another object or a bad line; none is
        # lost (the last, without its end, waits).
        assert int(out) == len(lines)


def run_of(name, step=None):
    path = os.path.join(FORMATS, name)
    source = json_lines.open_run(path, step=step)
    run = Run(name, source, {})
    assert run.poll(final=True) == 'appended'
    run.finish()
    return run


def series_of(run):
    return dict(((s.table, s.name), (list(s.iters), list(s.values))) for s in run.series)


def expected_series(path, table_of, step_of):
    """Every number of every record, by the rule, read with Python's json."""
    found = {}
    with open(path) as f:
        for line in f:
            record = json.loads(line)
            step = step_of(record)
            if step is None:
                continue
            for name, value in record.items():
                if isinstance(value, (int, float)) and name not in (
                        'iteration', 'iter', 'step', 'epoch', 'global_step'):
                    iters, values = found.setdefault((table_of(record), name), ([], []))
                    iters.append(float(step))
                    values.append(float(value))
    return found


def test_detectron2_metrics_evaluation_lines_join_the_training_records():
    """Evaluation results come as lines of their own at the iteration of the training
    line before them; keys are sorted; every number a series."""
    path = os.path.join(FORMATS, 'detectron2_metrics.json')
    run = run_of('detectron2_metrics.json')
    assert series_of(run) == expected_series(path, lambda r: '', lambda r: r['iteration'])
    assert [s.kind for s in run.series if s.name in ('lr', 'total_loss', 'bbox/AP')] == \
        ['score', 'lr', 'loss']
    assert run.facts.stated == {}


def test_mmdetection_iterations_within_epochs_become_global_steps_and_modes_tables():
    """Each epoch counts its iterations from 1; its validation line gives the epoch's whole
    count (120), which every later epoch adds: epoch 2's iter 50 is step 170."""
    path = os.path.join(FORMATS, 'mmdet_faster_rcnn.log.json')
    run = run_of('mmdet_faster_rcnn.log.json')
    per_epoch = 120
    found = expected_series(path, lambda r: r['mode'],
                            lambda r: (r['epoch'] - 1) * per_epoch + r['iter']
                            if 'iter' in r else None)
    assert series_of(run) == found
    assert series_of(run)['train', 'loss'][0] == [50, 100, 170, 220, 290, 340]
    assert series_of(run)['val', 'bbox_mAP'][0] == [120, 240, 360]
    # The header line is flat: the run's facts, in its order, but its long texts (the
    # environment's description, the configuration file).
    assert list(run.facts.stated.items()) == [('seed', 42),
                                              ('exp_name', 'faster_rcnn_r50_fpn_1x_coco.py')]


def test_a_headers_facts_are_in_the_summarys_json(tmpdir):
    status, out, err = python_m_log(tmpdir, [os.path.join(FORMATS, 'mmdet_faster_rcnn.log.json'),
                                             '--summary', '--json'])
    assert (status, err) == (0, '')
    run = json.loads(out.splitlines()[-1])
    assert run['facts'] == {'seed': 42, 'exp_name': 'faster_rcnn_r50_fpn_1x_coco.py'}
    # a log without times stands at its furthest record: the last validation, after the
    # last training record (340)
    assert run['iteration'] == 360


@pytest.mark.parametrize('case', [
    # (records as (epoch, iter), the global steps)
    ([(1, 50), (1, 100), (2, 50), (2, 100)], [50, 100, 150, 200]),  # no validation line
    ([(1, 50), (1, 100), (2, 150), (2, 200)], [50, 100, 150, 200]),  # global already
    ([(1, 10), (2, 10), (3, 10)], [10, 20, 30]),
    ([(1, 50), (1, 120), (2, 50), (1, 60)], [50, 120, 170, 60]),  # back to an epoch seen
])
def test_epoch_steps_cut_anywhere_give_the_same_global_steps(case):
    records, expected = case
    import numpy as np
    epochs = [float(e) for e, _ in records]
    steps = [float(s) for _, s in records]
    for cut in range(len(records) + 1):
        rule = EpochSteps()
        got = list(rule.steps(steps[:cut], epochs[:cut])) + list(
            rule.steps(steps[cut:], epochs[cut:]))
        assert got == expected
    assert list(EpochSteps().steps(steps, [np.nan] * len(steps))) == steps


def test_mmengine_scalars_use_the_global_step_and_validation_lines_fall_in_place():
    path = os.path.join(FORMATS, 'mmengine_scalars.json')
    run = run_of('mmengine_scalars.json')
    assert series_of(run) == expected_series(path, lambda r: '', lambda r: r['step'])
    assert 'iter' not in run.names() and 'step' not in run.names()
    assert series_of(run)['', 'mIoU'] == ([100, 200], [18.05, 27.44])


def test_mmengine_validation_by_epochs_falls_at_its_epochs_last_step():
    """A run by epochs logs its validation records with the epoch as their "step" (and no
    epoch): each belongs at the last step of that epoch, not at step 1, 2, ..., where it
    would read as a resume that takes back the epochs' training records."""
    path = os.path.join(FORMATS, 'mmengine_epochs_scalars.json')
    run = run_of('mmengine_epochs_scalars.json')
    last_of_epoch = {1: 100, 2: 200}
    assert series_of(run) == expected_series(
        path, lambda r: '', lambda r: r['step'] if 'epoch' in r else last_of_epoch[r['step']])
    assert len(run.stages) == 1


def test_step_names_the_key_that_places_records(tmpdir):
    path = tmpdir.join('custom.json')
    path.write('{"it": 10, "loss": 1.0}\n{"it": 20, "loss": 0.5}\n')
    assert series_of(run_of(str(path), step='it')) == {('', 'loss'): ([10, 20], [1.0, 0.5])}
    status, out, err = python_m_log(tmpdir, ['custom.json', '--summary'])
    assert (status, out) == (1, '')
    assert err.startswith('trendchart: custom.json: no records: a JSON-lines log') and \
        err.count('\n') == 1
    status, out, err = python_m_log(tmpdir, ['custom.json', '--summary', '--step', 'it',
                                                 '--json'])
    assert status == 0, err
    rows = [json.loads(line) for line in out.splitlines()]
    assert [(r['name'], r['records'], r['last']) for r in rows if 'name' in r] == \
        [('loss', 2, 20)]


def test_a_head_that_starts_an_object_is_a_json_lines_log():
    for head, form in [(b'{"iteration": 1}\n', json_lines), (b'\n  {"a"', json_lines),
                       (b'iteration,loss\n', formats.FORMATS[-2])]:
        assert formats.format_of('unused', head) is form
