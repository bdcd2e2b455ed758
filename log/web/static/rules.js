// The chart's own rules, as the page applies them to what it holds: the smoothing of --smooth
// restarted at each stage (log/cli/render/smoothing.py), a panel's y range
// (log/cli/render/scales.py), where each stage lies on the iteration axis (the run's stages
// and their offsets come from log/cli/model/stages.py) and when the learning rate goes on a
// log axis (chart.spans_decades). Pure functions; tests/chart_cases.json holds the cases on
// which the page and the chart must agree. A printed nan reaches the page as null.
'use strict';

const chartRules = (() => {
  // scales.py's constants, kept equal to them by the shared cases.
  const QUANTILES = [0.5, 99.5];  // per cent: the bulk of a curve
  const WARM_UP = 0.05;  // of a stage's iterations
  const PAD = 0.05;  // of the range, on each side
  const DECADE = 10;  // a learning rate fallen this many times reads well on a log axis
  // The quantiles' search: ranges longer than SAMPLED cut where a sample of SAMPLE values
  // puts the rank, MARGIN of the sample's ranks further out.
  const SAMPLED = 1000, SAMPLE = 127, MARGIN = 3;

  const isValue = (v) => Number.isFinite(v);
  const asNumber = (v) => (v === null || v === undefined ? NaN : v);

  // [first, end) index ranges of the stages, where the stage index of the records changes
  // (no stage indices: one stage).
  function pieces(count, stage) {
    const found = [];
    let first = 0;
    for (let i = 1; i <= count; i++) {
      if (i === count || (stage && stage[i] !== stage[i - 1])) {
        if (i > first) found.push([first, i]);
        first = i;
      }
    }
    return found;
  }

  // The debiased exponential moving average of the finite values, started afresh at each
  // stage; NaN and infinities pass through and are no step.
  function smoothed(values, weight, stage) {
    const shown = new Array(values.length);
    for (const [first, end] of pieces(values.length, stage)) {
      let last = 0, steps = 0;
      for (let i = first; i < end; i++) {
        const y = asNumber(values[i]);
        if (!isValue(y)) { shown[i] = y; continue; }
        last = last * weight + (1 - weight) * y;
        steps += 1;
        shown[i] = last / (1 - Math.pow(weight, steps));
      }
    }
    return shown;
  }

  // The usual distance between a series' records: the median of its steps forward (a stage's
  // restart is none); null without one.
  function spacing(iters) {
    const steps = [];
    for (let i = 1; i < iters.length; i++) {
      const step = iters[i] - iters[i - 1];
      if (step > 0) steps.push(step);
    }
    if (!steps.length) return null;
    steps.sort((a, b) => a - b);
    const m = steps.length >> 1;
    return steps.length % 2 ? steps[m] : (steps[m - 1] + steps[m]) / 2;
  }

  // The weight of each of a run's series (given their spacings): weight for the densest,
  // weight ** (its spacing / the densest's) for a sparser one, so that each is smoothed over
  // the same span of iterations (log/cli/render/smoothing.py's run_weights).
  function runWeights(weight, spacings) {
    const known = spacings.filter((step) => step);
    if (!known.length || weight === 0) return spacings.map(() => weight);
    const densest = Math.min(...known);
    return spacings.map((step) => (step ? Math.pow(weight, step / densest) : weight));
  }

  // The iterations on the axis: each record moved by its stage's offset ('after'), or as
  // printed ('overlay').
  function placed(iters, stage, offsets, placement) {
    if (placement === 'overlay' || !stage) return iters.slice();
    return iters.map((x, i) => x + (offsets[stage[i]] || 0));
  }

  // Where each stage after the first starts on the axis, when they are placed after the
  // ones before (offsets: each stage's, as placed so).
  function boundaries(offsets, placement) {
    return placement === 'after' ? offsets.slice(1) : [];
  }

  // Where the warm-up of a stage ends: points at or past it count (x: the stage's x on the
  // axis); -Infinity when every point counts.
  function warmUpEnd(x) {
    if (x.length < 2) return -Infinity;
    let start = Infinity, end = -Infinity;
    for (const v of x) if (v === v) { start = Math.min(start, v); end = Math.max(end, v); }
    return end > start ? start + WARM_UP * (end - start) : -Infinity;
  }

  // A value as it lies on the axis: its logarithm on a log axis (<= 0 is not there).
  const scaled = (v, logy) => (v === null || v === undefined ? NaN
    : logy ? (v > 0 ? Math.log10(v) : NaN) : v);

  // The quantiles of QUANTILES by rank, rounded outwards (scales.bulk_of): of a few values,
  // the lowest and the highest; of thousands, all but the outer 0.5 % on each side.
  function bulkOf(values) {
    const last = values.length - 1;
    const low = Math.floor(QUANTILES[0] / 100 * last), high = Math.ceil(QUANTILES[1] / 100 * last);
    const a = Float64Array.from(values);  // the caller's values stay as they are
    select(a, low, 0, a.length - 1);
    select(a, high, low, a.length - 1);  // what lies past low is no smaller than a[low]
    return [a[low], a[high]];
  }

  // Puts the k-th smallest of a[lo..hi] at a[k], the smaller before it, the larger after. A
  // long range is cut at a pivot taken from a sorted sample just past the k-th on the side
  // of the nearer end, so that little is left on k's side (the ranks wanted lie near the ends).
  function select(a, k, lo, hi) {
    while (hi > lo) {
      const n = hi - lo + 1, mid = (lo + hi) >> 1;
      let pivot = Math.max(Math.min(a[lo], a[mid]), Math.min(Math.max(a[lo], a[mid]), a[hi]));
      if (n > SAMPLED) {
        const sample = new Float64Array(SAMPLE);
        for (let s = 0; s < SAMPLE; s++) sample[s] = a[lo + Math.floor(s * (n - 1) / (SAMPLE - 1))];
        sample.sort();
        const at = Math.round((k - lo) / (n - 1) * (SAMPLE - 1));
        pivot = sample[k - lo < n / 2 ? Math.min(SAMPLE - 1, at + MARGIN) : Math.max(0, at - MARGIN)];
      }
      let i = lo, j = hi;
      while (i <= j) {
        while (a[i] < pivot) i++;
        while (a[j] > pivot) j--;
        if (i <= j) { const t = a[i]; a[i] = a[j]; a[j] = t; i++; j--; }
      }
      if (k <= j) hi = j; else if (k >= i) lo = i; else return;
    }
  }

  // [low, high] of the bulk of the curves, each [x, raw, shown or null], unpadded; null when
  // nothing can be shown. Only the points in view count when given ([low, high] of x); a
  // curve's warm-up is that of its whole stage.
  function bulkRange(curves, logy, view) {
    let low = Infinity, high = -Infinity, any = false;
    const take = (v) => { low = Math.min(low, v); high = Math.max(high, v); };
    const [left, right] = view || [-Infinity, Infinity];
    for (const [x, raw, shown] of curves) {
      const isSmoothed = shown !== null && shown !== undefined;
      const from = warmUpEnd(x), values = new Float64Array(x.length);
      let late = 0, early = values.length;  // late values fill it from the start, early from the end
      for (let i = 0; i < x.length; i++) {
        const v = scaled(raw[i], logy);
        if (!isValue(v) || !(x[i] >= left && x[i] <= right)) continue;
        if (x[i] >= from) values[late++] = v; else values[--early] = v;
      }
      // All of it is warm-up: the warm-up counts.
      const counted = late ? values.subarray(0, late) : values.subarray(early);
      if (!counted.length) continue;
      any = true;
      bulkOf(counted).forEach(take);
      const drawn = isSmoothed ? shown : raw;
      let now = NaN;
      for (let i = x.length - 1; i >= 0 && now !== now; i--) {  // the last value in view
        const v = scaled(drawn[i], logy);
        if (isValue(v) && x[i] >= left && x[i] <= right) now = v;
      }
      if (isValue(now)) take(now);
      if (!isSmoothed) continue;
      for (let i = 0; i < x.length; i++) {
        const v = scaled(drawn[i], logy);
        if (isValue(v) && x[i] >= from && x[i] >= left && x[i] <= right) take(v);
      }
    }
    return any ? [low, high] : null;
  }

  function fullRange(curves, logy, view) {
    let low = Infinity, high = -Infinity;
    const [left, right] = view || [-Infinity, Infinity];
    for (const [x, raw, shown] of curves) {
      for (const values of [raw, shown]) {
        if (values === null || values === undefined) continue;
        for (let i = 0; i < x.length; i++) {
          const v = scaled(values[i], logy);
          if (isValue(v) && x[i] >= left && x[i] <= right) {
            low = Math.min(low, v);
            high = Math.max(high, v);
          }
        }
      }
    }
    return low <= high ? [low, high] : null;
  }

  function padded(low, high) {
    let span = high - low;
    if (span <= 0) {
      span = Math.abs(low) * 0.1 || 1.0;
      return [low - span / 2, high + span / 2];
    }
    return [low - PAD * span, high + PAD * span];
  }

  // The panel's [low, high] for limit {mode: 'auto' | 'full' | 'fixed', low, high} (a fixed
  // side of null is auto), or null: nothing to fit; of the points in view when given.
  function yRange(curves, limit, logy, view = null) {
    const fixedLow = limit.low ?? null, fixedHigh = limit.high ?? null;
    if (limit.mode === 'fixed' && fixedLow !== null && fixedHigh !== null) {
      return [fixedLow, fixedHigh];
    }
    const found = (limit.mode === 'full' ? fullRange : bulkRange)(curves, logy, view);
    if (found === null) return null;
    let [low, high] = padded(found[0], found[1]);
    if (logy) [low, high] = [Math.pow(10, low), Math.pow(10, high)];
    if (limit.mode === 'fixed') {
      low = fixedLow !== null ? fixedLow : Math.min(low, fixedHigh);
      high = fixedHigh !== null ? fixedHigh : Math.max(high, fixedLow);
      if (!(low < high)) return null;
    }
    return [low, high];
  }

  // A learning rate reads well on a log axis once it has fallen tenfold (lists: its curves).
  function spansDecades(lists) {
    let low = Infinity, high = -Infinity, any = false;
    for (const values of lists) {
      for (const v of values) {
        if (isValue(v)) { any = true; low = Math.min(low, v); high = Math.max(high, v); }
      }
    }
    return any && low > 0 && high >= DECADE * low;
  }

  return {pieces, smoothed, spacing, runWeights, placed, boundaries, bulkOf, yRange,
          spansDecades};
})();
window.chartRules = chartRules;
