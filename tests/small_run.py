# What the tests of runs share: the real raw logs, a small raw log whose every figure is
# counted by hand and its summary, and the series a raw log prints counted with plain
# regexes.
import collections
import re

REAL_RAW_LOGS = ['classifier-b.raw.log', 'detector-d.raw.log']

# A small raw log whose every figure is counted by hand below: two test nets, a printed nan,
# an iteration without lr, max_iter 300; stamps with the year.
SMALL_LOG = '''\
I20230415 10:00:00.000000  1 solver.cpp:32] Initializing solver from parameters:
max_iter: 300
display: 100
I20230415 10:00:00.000000  1 solver.cpp:250] Solving Net
I20230415 10:00:00.000000  1 solver.cpp:294] Iteration 0, Testing net (#0)
I20230415 10:00:00.000000  1 solver.cpp:343]     Test net output #0: accuracy = 0.1
I20230415 10:00:00.000000  1 solver.cpp:343]     Test net output #1: loss = 2.5 (* 1 = 2.5 loss)
I20230415 10:00:00.000000  1 solver.cpp:214] Iteration 0, loss = 2.4
I20230415 10:00:00.000000  1 solver.cpp:229]     Train net output #0: loss = 2.4 (* 1 = 2.4 loss)
I20230415 10:00:00.000000  1 solver.cpp:486] Iteration 0, lr = 0.01
I20230415 10:30:00.000000  1 solver.cpp:214] Iteration 100, loss = nan
I20230415 10:30:00.000000  1 solver.cpp:229]     Train net output #0: loss = nan (* 1 = nan loss)
I20230415 10:30:00.000000  1 solver.cpp:486] Iteration 100, lr = 0.005
I20230415 10:31:40.000000  1 solver.cpp:294] Iteration 200, Testing net (#0)
I20230415 10:31:40.000000  1 solver.cpp:343]     Test net output #0: accuracy = 0.7
I20230415 10:31:40.000000  1 solver.cpp:343]     Test net output #1: loss = 0.9 (* 1 = 0.9 loss)
I20230415 10:31:40.000000  1 solver.cpp:294] Iteration 200, Testing net (#1)
I20230415 10:31:40.000000  1 solver.cpp:343]     Test net output #0: accuracy = 0.65
I20230415 10:31:40.000000  1 solver.cpp:214] Iteration 200, loss = 1.1
I20230415 10:31:40.000000  1 solver.cpp:229]     Train net output #0: loss = 1.2 (* 1 = 1.2 loss)
'''
# Counted by hand: records (the printed nan one of them), first and last iteration, last
# value, best finite value (the least loss, the greatest accuracy) and its iteration; then 31:40 from the first record to the last,
# 100 iterations in the last 100 s (the window reaches back to iteration 100), so 100 s
# left up to iteration 300.
SMALL_SUMMARY = '''\
run    table   name      records  first  last  last value  best  at
small  test    accuracy  2        0      200   0.7         0.7   200
small  test    loss      2        0      200   0.9         0.9   200
small  solver  loss      3        0      200   1.1         1.1   200
small  solver  lr        2        0      100   0.005       -     -
small  train   loss      3        0      200   1.2         1.2   200
small  test#1  accuracy  1        200    200   0.65        0.65  200
small: iteration 200 of 300, elapsed 0:31:40, 1 it/s, ETA 0:01:40, last record 2023-04-15 10:31:40
'''


def written(tmpdir, name, text):
    tmpdir.join(name).write(text)
    return str(tmpdir.join(name))


def printed_counts(path):
    """(table, name): how many lines of the raw log print it, counted with plain regexes."""
    with open(path) as f:
        text = f.read()
    assert 'Testing net (#1)' not in text  # one test net: its outputs are 'test'
    counts = collections.Counter()
    for table, pattern in (('solver', r'Iteration \d+, (loss|lr) = '),
                           ('train', r'Train net output #\d+: (\S+) = '),
                           ('test', r'Test net output #\d+: (\S+) = ')):
        counts.update((table, name) for name in re.findall(pattern, text))
    return counts
