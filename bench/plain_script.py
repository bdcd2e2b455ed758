# A plain matplotlib script, the yardstick of model_change.py: regex a raw solver log and plot
# each series (losses, scores, lr) into one image. Usage: plain_script.py LOG IMAGE
import re
import sys

import matplotlib
matplotlib.use('Agg')
import matplotlib.pyplot as plt

ITER = re.compile(r'Iteration (\d+), (?:loss = |Testing net)')
OUTPUT = re.compile(r'(Train|Test) net output #\d+: (\S+) = ([-+.\deE]+|nan|inf)')
LR = re.compile(r'Iteration (\d+), lr = ([-+.\deE]+)')

series, it = {}, 0
with open(sys.argv[1]) as f:
    for line in f:
        m = ITER.search(line) or LR.search(line)
        if m:
            it = int(m.group(1))
            if 'loss = ' in line:
                series.setdefault('solver loss', []).append((it, float(line.rsplit('= ', 1)[1])))
            elif m.re is LR:
                series.setdefault('lr', []).append((it, float(m.group(2))))
            continue
        m = OUTPUT.search(line)
        if m:
            series.setdefault('%s_%s' % (m.group(1).lower(), m.group(2)), []).append(
                (it, float(m.group(3))))

fig, (top, mid, low) = plt.subplots(3, 1, figsize=(10, 7), sharex=True)
for name, points in sorted(series.items()):
    axes = low if name == 'lr' else top if 'loss' in name else mid
    axes.plot([p[0] for p in points], [p[1] for p in points], label=name)
for axes, name in ((top, 'loss'), (mid, 'score'), (low, 'lr')):
    axes.set_ylabel(name)
    axes.grid(alpha=0.3)
fig.legend(loc='lower center', ncol=5, fontsize='small')
fig.savefig(sys.argv[2])
