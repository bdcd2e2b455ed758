"""Raw logs whose series are sparse, whose reading must cost what they print, not names by
records: one that prints a new output name at each of 10,000 iterations (about 1.5 MB), and
one of 10^5 test nets (about 26 MB). Written to the path given, or measured:

    python tests/sparse_logs.py names  /tmp/names.log
    python tests/sparse_logs.py nets   /tmp/nets.log
    python tests/sparse_logs.py measure LOG   # peak RSS of reading LOG into the run model
"""
import sys

NAMES = 10000
NETS = 10 ** 5


def prefix(second, where='solver.cpp:228'):
    return 'I0103 %02d:%02d:%02d.%06d 4321 %s] ' % (
        second // 3600 % 24, second // 60 % 60, second % 60, 0, where)


def names_log(out, names=NAMES):
    """One iteration per new output name: the solver's loss and one training output."""
    out.write(prefix(0) + 'Solving net\n')
    for it in range(names):
        out.write('%sIteration %d, loss = 0.5\n' % (prefix(it), it))
        out.write('%s    Train net output #0: out_%d = 0.25\n' % (prefix(it, 'solver.cpp:244'), it))


def nets_log(out, nets=NETS):
    """One training record, then 10^5 test nets at one iteration, each printing two
    outputs."""
    out.write(prefix(0) + 'Solving net\n')
    out.write('%sIteration 0, loss = 0.5\n' % prefix(0))
    out.write('%s    Train net output #0: loss = 0.5 (* 1 = 0.5 loss)\n' % prefix(0))
    for net in range(nets):
        out.write('%sIteration 100, Testing net (#%d)\n' % (prefix(1, 'solver.cpp:330'), net))
        out.write('%s    Test net output #0: accuracy = 0.75\n' % prefix(1, 'solver.cpp:397'))
        out.write('%s    Test net output #1: loss = 0.5 (* 1 = 0.5 loss)\n'
                  % prefix(1, 'solver.cpp:397'))


def peak_megabytes():
    """This process's peak resident memory. The kernel's high-water mark of this program's
    own memory: ru_maxrss would count a forking parent's too."""
    with open('/proc/self/status') as status:
        for line in status:
            if line.startswith('VmHWM:'):
                return int(line.split()[1]) / 1024.0
    raise OSError('no VmHWM in /proc/self/status')


def measure(path):
    """Reads the log into the run model as every view does; prints the peak RSS in MB."""
    from log.cli.model.run import Run
    from log.cli.sources import solver_log
    run = Run('run', solver_log.open_run(path), {})
    run.poll(final=True)
    print('%s: %d series, peak RSS %.0f MB' % (path, len(run.series), peak_megabytes()))


if __name__ == '__main__':
    what, path = sys.argv[1], sys.argv[2]
    if what == 'measure':
        measure(path)
    else:
        with open(path, 'w') as out:
            {'names': names_log, 'nets': nets_log}[what](out)
