# Writes the example run as TensorBoard event files into examples/tensorboard/run-a/: the
# same run as examples/train.log and test.log (scripts/make_examples.py), written by
# tensorboardX as a PyTorch script writes it (train/*, test/* and train/lr scalars, and a
# picture every 2000 iterations), in two files as a run that was resumed writes them.
# Run with a Python 3 that has tensorboardX (the test environments do):
#   .venv-3.12/bin/python scripts/make_example_events.py
import os
import shutil

import numpy as np
import tensorboardX

import make_examples

RUN = os.path.join(make_examples.OUT, 'tensorboard', 'run-a')
START = 1492243200.0  # the wall time of the run's first record
RESUMED_AT = 3000  # the second file starts here


def main():
    shutil.rmtree(RUN, ignore_errors=True)
    train, test = make_examples.run_logs(*make_examples.RUNS[0][1:])
    names = train[0].split(',')
    tests = dict((line.split(',')[0], line.split(',')) for line in test[1:])
    test_names = test[0].split(',')
    for part, first, last in (('1', 0, RESUMED_AT), ('2', RESUMED_AT, make_examples.LAST + 1)):
        made = os.path.join(RUN, 'part')
        writer = tensorboardX.SummaryWriter(made)
        for line in train[1:]:
            cells = line.split(',')
            step = int(cells[0])
            if not first <= step < last:
                continue
            wall = START + float(cells[1])
            writer.add_scalar('train/lr', float(cells[2]), step, walltime=wall)
            for name, cell in zip(names[3:], cells[3:]):
                writer.add_scalar('train/' + name, float(cell), step, walltime=wall)
            if cells[0] in tests:
                for name, cell in zip(test_names[3:], tests[cells[0]][3:]):
                    writer.add_scalar('test/' + name, float(cell), step, walltime=wall)
            if step % 2000 == 0:
                shade = np.full((3, 32, 32), step * 255 // make_examples.LAST, dtype=np.uint8)
                writer.add_image('train/sample', shade, step, walltime=wall)
        writer.close()
        # A name of its own that holds no host name or time of making.
        for name in os.listdir(made):
            os.rename(os.path.join(made, name),
                      os.path.join(RUN, 'events.out.tfevents.%d.example.%s' % (START, part)))
        os.rmdir(made)


if __name__ == '__main__':
    main()
