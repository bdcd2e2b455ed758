# -*- coding: utf-8 -*-
"""Generated raw solver logs for model_change.py, cached under /tmp: one long run of 10^6 lines
and one file of 10 consecutive stages (about 41 MB), shaped like the real logs in
tests/fixtures/real/ (detector-d's four training outputs, classifier-b's tests and header)."""
import datetime
import math
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))
REAL = os.path.join(HERE, os.pardir, 'tests', 'fixtures', 'real')
CACHE = '/tmp/model_change_logs'
LONG_LINES = 10 ** 6
STAGES = 10
STAGES_BYTES = 41 * 10 ** 6
DISPLAY = 20     # iterations between two training records
TEST_EVERY = 1000
OUTPUTS = ('loss_cls', 'loss_bbox', 'rpn_cls_loss', 'rpn_loss_bbox')


def header():
    """classifier-b's lines before its first iteration (solver and net parameters, Solving)."""
    lines = []
    with open(os.path.join(REAL, 'classifier-b.raw.log')) as f:
        for line in f:
            if 'Iteration 0,' in line:
                break
            if line.startswith('WARNING'):
                continue
            lines.append(line)
    return lines


class Clock(object):
    """glog's prefix: level, month and day, time of day, thread id."""

    def __init__(self, start, pid):
        self.t = start
        self.pid = pid

    def tick(self, seconds):
        self.t += datetime.timedelta(seconds=seconds)

    def prefix(self, where):
        t = self.t
        return 'I%02d%02d %02d:%02d:%02d.%06d %d %s] ' % (
            t.month, t.day, t.hour, t.minute, t.second, t.microsecond, self.pid, where)


def restamp(lines, clock, iterations):
    """The header's lines with this stage's time, thread id and max_iter."""
    out = []
    for line in lines:
        if line.startswith('max_iter:'):
            line = 'max_iter: %d\n' % iterations
        if line[:1] == 'I' and '] ' in line[:60] and line[1:5].isdigit():
            where = line.split(' ', 4)[3].rstrip(']')
            out.append(clock.prefix(where) + line.split('] ', 1)[1])
        else:
            out.append(line)
    return out


def stage_lines(out, clock, rng, iterations, base_lr):
    """One solver run from iteration 0: training records every DISPLAY iterations (loss, the
    outputs, lr), a test every TEST_EVERY; returns the lines written."""
    written = 0
    p = clock.prefix
    for it in range(0, iterations + 1, DISPLAY):
        decay = math.exp(-5.0 * it / max(iterations, 1))
        if it % TEST_EVERY == 0:
            acc = 0.99 - 0.9 * decay + rng.gauss(0, 0.003)
            tloss = 0.05 + 2.0 * decay * (1 + rng.gauss(0, 0.05))
            out.write('%sIteration %d, Testing net (#0)\n' % (p('solver.cpp:294'), it))
            clock.tick(0.1)
            out.write('%s    Test net output #0: accuracy = %.6g\n' % (p('solver.cpp:343'), acc))
            out.write('%s    Test net output #1: loss = %.6g (* 1 = %.6g loss)\n'
                      % (p('solver.cpp:343'), tloss, tloss))
            written += 3
        values = [abs(0.02 + 0.5 * decay * (1 + rng.gauss(0, 0.4))) for _ in OUTPUTS]
        out.write('%sIteration %d, loss = %.6g\n' % (p('solver.cpp:228'), it, sum(values)))
        for k, (name, v) in enumerate(zip(OUTPUTS, values)):
            out.write('%s    Train net output #%d: %s = %.6g (* 1 = %.6g loss)\n'
                      % (p('solver.cpp:244'), k, name, v, v))
        lr = base_lr * (0.1 ** (it // 50000))
        out.write('%sIteration %d, lr = %.6g\n' % (p('sgd_solver.cpp:106'), it, lr))
        written += 2 + len(OUTPUTS)
        clock.tick(6.0 + rng.random() * 0.5)
    return written


def lines_per_iteration():
    return (2.0 + len(OUTPUTS)) / DISPLAY + 3.0 / TEST_EVERY


def write_atomically(path, fill):
    if os.path.exists(path):
        return path
    if not os.path.isdir(CACHE):
        os.makedirs(CACHE)
    part = path + '.part'
    with open(part, 'w') as out:
        fill(out)
    os.rename(part, path)
    return path


def long_log():
    """One run of about LONG_LINES lines."""
    def fill(out):
        head = header()
        clock = Clock(datetime.datetime(2027, 1, 3, 12, 0, 0, 123456), 1234)
        iterations = int((LONG_LINES - len(head)) / lines_per_iteration())
        iterations -= iterations % DISPLAY
        out.writelines(restamp(head, clock, iterations))
        stage_lines(out, clock, random.Random(1), iterations, 0.001)
        out.write(clock.prefix('solver.cpp:281') + 'Optimization Done.\n')
    return write_atomically(os.path.join(CACHE, 'long_1e6.raw.log'), fill)


def stages_log():
    """STAGES solver runs one after another in one file, about STAGES_BYTES in all."""
    def fill(out):
        head = header()
        rng = random.Random(2)
        per_stage = STAGES_BYTES / STAGES - sum(len(x) for x in head)
        # about 100 bytes a line: measured on the records written above
        iterations = int(per_stage / 100.0 / lines_per_iteration())
        iterations -= iterations % TEST_EVERY
        clock = Clock(datetime.datetime(2027, 1, 3, 8, 0, 0, 5), 4000)
        for s in range(STAGES):
            clock.pid = 4000 + 17 * s
            out.writelines(restamp(head, clock, iterations))
            stage_lines(out, clock, rng, iterations, 0.01 / (s + 1))
            out.write(clock.prefix('solver.cpp:281') + 'Optimization Done.\n')
            clock.tick(30)
    return write_atomically(os.path.join(CACHE, 'stages_10.raw.log'), fill)


if __name__ == '__main__':
    for path in (long_log(), stages_log()):
        with open(path, 'rb') as f:
            n = sum(1 for _ in f)
        print('%s: %d lines, %.1f MB' % (path, n, os.path.getsize(path) / 1e6))
