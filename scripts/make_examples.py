# Writes examples/train.log and examples/test.log: a made-up but realistic 6000-iteration run.
# Run from anywhere with `python scripts/make_examples.py` (Python 2.7 or 3; output is identical).
import math
import os
import random

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, 'examples')
LAST, DISPLAY, TEST_EVERY = 6000, 20, 500

# name: (start, floor, decay constant in iterations, noise sigma)
LOSSES = [('bbox_loss', 0.35, 0.12, 1500.0, 0.35),
          ('cls_loss', 0.90, 0.18, 1200.0, 0.35),
          ('rpn_cls_loss', 0.45, 0.06, 1000.0, 0.45),
          ('rpn_loss_bbox', 0.12, 0.025, 1500.0, 0.60)]


def lr_at(it):
    return 0.001 if it < 4000 else 0.0001


def decay(it, start, floor, tau):
    if it >= 4000:  # the lr drop lets the losses settle a little lower
        floor *= 0.85
    return floor + (start - floor) * math.exp(-it / tau)


def main():
    rng = random.Random(20170415)
    train = ['NumIters,Seconds,LearningRate,' + ','.join(l[0] for l in LOSSES)]
    test = ['NumIters,Seconds,LearningRate,accuracy,loss']
    tm = 0.0
    for it in range(0, LAST + 1, DISPLAY):
        if it % TEST_EVERY == 0:  # the test pass runs before the training step
            tm += 24.0 * (1 + rng.gauss(0, 0.02))
            acc = 0.9 - 0.6 * math.exp(-it / 1400.0) + rng.gauss(0, 0.008)
            acc = min(max(acc, 0.0), 0.999)
            loss = (0.28 + 1.45 * math.exp(-it / 1400.0)) * math.exp(rng.gauss(0, 0.03))
            test.append('%d,%.2f,%g,%.6g,%.6g' % (it, tm, lr_at(it), acc, loss))
        values = [decay(it, s, f, t) * math.exp(rng.gauss(0, sd)) for _, s, f, t, sd in LOSSES]
        train.append('%d,%.2f,%g,' % (it, tm, lr_at(it)) + ','.join('%.6g' % v for v in values))
        tm += DISPLAY * 0.29 * (1 + rng.gauss(0, 0.03))
    for name, lines in (('train.log', train), ('test.log', test)):
        with open(os.path.join(OUT, name), 'wb') as f:
            f.write(('\n'.join(lines) + '\n').encode('ascii'))


if __name__ == '__main__':
    main()
