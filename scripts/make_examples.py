# Writes the example runs into examples/: two made-up but realistic 6000-iteration runs of
# the same net, train.log and test.log at lr 0.001, and run-b.train.log and run-b.test.log
# at twice that lr, which learns faster, noisier and a little slower per iteration.
# Run from anywhere with `python scripts/make_examples.py` (Python 2.7 or 3; output is identical).
import math
import os
import random

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, 'examples')
LAST, DISPLAY, TEST_EVERY, LR_STEP = 6000, 20, 500, 4000

# name: (start, floor, decay constant in iterations, noise sigma)
LOSSES = [('bbox_loss', 0.35, 0.12, 1500.0, 0.35),
          ('cls_loss', 0.90, 0.18, 1200.0, 0.35),
          ('rpn_cls_loss', 0.45, 0.06, 1000.0, 0.45),
          ('rpn_loss_bbox', 0.12, 0.025, 1500.0, 0.60)]

# Each run: (file name prefix, seed, base lr, learning speed, noise factor, seconds/iteration)
RUNS = [('', 20170415, 0.001, 1.0, 1.0, 0.29),
        ('run-b.', 20170416, 0.002, 1.6, 1.25, 0.33)]


def decay(it, start, floor, tau):
    if it >= LR_STEP:  # the lr drop lets the losses settle a little lower
        floor *= 0.85
    return floor + (start - floor) * math.exp(-it / tau)


def run_logs(seed, base_lr, speed, noise, step_seconds):
    rng = random.Random(seed)

    def lr_at(it):
        return base_lr if it < LR_STEP else base_lr / 10

    train = ['NumIters,Seconds,LearningRate,' + ','.join(l[0] for l in LOSSES)]
    test = ['NumIters,Seconds,LearningRate,accuracy,loss']
    tm = 0.0
    for it in range(0, LAST + 1, DISPLAY):
        if it % TEST_EVERY == 0:  # the test pass runs before the training step
            tm += 24.0 * (1 + rng.gauss(0, 0.02))
            acc = 0.9 - 0.6 * math.exp(-it * speed / 1400.0) + rng.gauss(0, 0.008 * noise)
            acc = min(max(acc, 0.0), 0.999)
            loss = (0.28 + 1.45 * math.exp(-it * speed / 1400.0)) * math.exp(
                rng.gauss(0, 0.03 * noise))
            test.append('%d,%.2f,%g,%.6g,%.6g' % (it, tm, lr_at(it), acc, loss))
        values = [decay(it, s, f, t / speed) * math.exp(rng.gauss(0, sd * noise))
                  for _, s, f, t, sd in LOSSES]
        train.append('%d,%.2f,%g,' % (it, tm, lr_at(it)) + ','.join('%.6g' % v for v in values))
        tm += DISPLAY * step_seconds * (1 + rng.gauss(0, 0.03))
    return train, test


def main():
    for prefix, seed, base_lr, speed, noise, step_seconds in RUNS:
        train, test = run_logs(seed, base_lr, speed, noise, step_seconds)
        for name, lines in (('train.log', train), ('test.log', test)):
            with open(os.path.join(OUT, prefix + name), 'wb') as f:
                f.write(('\n'.join(lines) + '\n').encode('ascii'))


if __name__ == '__main__':
    main()
