"""The step of a trainer's metrics record, one rule for JSON lines and metrics CSVs: the
first of STEP_KEYS that the record holds as a number (or --step KEY alone); and where
iterations count per epoch, the global step they stand for."""

# A global count comes before "iter", which mmengine's logs give within the epoch beside
# their global "step"; an epoch alone is the step where nothing finer is logged.
STEP_KEYS = ('iteration', 'step', 'global_step', 'iter', 'epoch')
EPOCH = 'epoch'
STEP = 'step'
GROUP_KEY = 'mode'  # "mode": "train" / "val": each mode a table of its own


def step_keys(step=None):
    return (step,) if step else STEP_KEYS


def not_series(step=None):
    """The keys that place a record rather than measure it: no series of their own."""
    return frozenset(step_keys(step) + (EPOCH, GROUP_KEY))


class EpochSteps(object):
    """Global steps from steps that may start again at each epoch (mmdetection's "iter"
    within its "epoch"). When a record of a later epoch has a step no greater than the
    largest of the epoch before (in any mode: a validation record at an epoch's end gives
    its whole count), the steps started again: that epoch adds the steps of those before
    it. A step that goes on growing across epochs is global already and keeps its value.
    Records of an epoch seen before keep its offset (a resumed run's). Kept across reads,
    so appended records cost what they hold."""

    def __init__(self):
        self.offsets = {}
        self.epoch = None
        self.largest = None  # the largest step of the latest epoch, its offset added

    def steps(self, steps, epochs, counts_epochs=None):
        """Global steps (floats) of records with these steps and epochs (NaN: none).
        counts_epochs marks the records whose step may count epochs instead (mmengine's
        validation records of a run by epochs give the epoch as their "step" and no
        "epoch"): one whose step is the epoch of the records before it is placed at that
        epoch's last step."""
        import numpy as np
        steps = np.asarray(steps, dtype=float)
        epochs = np.asarray(epochs, dtype=float)
        if counts_epochs is None or (self.epoch is None and np.all(np.isnan(epochs))):
            return self.by_runs(steps, epochs)
        found, start = np.empty(len(steps)), 0
        for i in np.flatnonzero(counts_epochs & np.isnan(epochs)).tolist() + [len(steps)]:
            found[start:i] = self.by_runs(steps[start:i], epochs[start:i])
            if i < len(steps):
                at_end = self.largest is not None and steps[i] == self.epoch
                found[i] = self.largest if at_end else steps[i]
            start = i + 1
        return found

    def by_runs(self, steps, epochs):
        import numpy as np
        found = steps.copy()
        has = np.flatnonzero(~np.isnan(epochs))
        if not len(has):
            return found
        # Each run of records of one epoch at once: its first step and its largest.
        run_epochs, run_steps = epochs[has], steps[has]
        cuts = np.concatenate(([0], np.flatnonzero(np.diff(run_epochs)) + 1))
        offsets = []
        for epoch, first, top in zip(run_epochs[cuts].tolist(), run_steps[cuts].tolist(),
                                     np.maximum.reduceat(run_steps, cuts).tolist()):
            offset = self.offset_of(epoch, first)
            offsets.append(offset)
            if epoch == self.epoch:
                self.largest = top + offset if self.largest is None else max(
                    self.largest, top + offset)
        found[has] = run_steps + np.repeat(offsets, np.diff(np.append(cuts, len(has))))
        return found

    def offset_of(self, epoch, first_step):
        if epoch in self.offsets:
            return self.offsets[epoch]
        offset = 0.0
        if self.epoch is not None:
            offset = self.offsets[self.epoch]
            if self.largest is not None and first_step + offset <= self.largest:
                offset = self.largest
        if self.epoch is None or epoch > self.epoch:
            self.epoch, self.largest = epoch, None
        self.offsets[epoch] = offset
        return offset
