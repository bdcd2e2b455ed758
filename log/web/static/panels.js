// The panels, drawn with uPlot: one per kind of series (losses, scores, learning rate), a
// curve per run, series and stage, placed, smoothed and ranged by the chart's own rules
// (rules.js); zoom and pan shared by every panel, hover showing the exact values.
'use strict';

const PANELS = [['loss', 'losses'], ['score', 'scores'], ['lr', 'learning rate']];
const DASHES = [[], [7, 3], [2, 2], [9, 3, 2, 3], [1, 4], [12, 4]];
const DASHED_POINTS = 20000;  // a denser curve is drawn solid: dashes cost, and do not show
const REDRAW_MS = 100;  // the page redraws at most this often while data arrives
const AUTO = {mode: 'auto'}, FULL = {mode: 'full'};
const NO_RANGE = {linear: [0, 1], log: [1, 10]};  // when nothing in view can be shown

// What each stage of the run adds to its iterations on the axis.
function offsetsOf(run) {
  return run.stages.map((stage) => (state.placement === 'after' ? stage.offset : 0));
}

// A series' x on the axis chosen; null on the wall axis for a run without a wall time (a
// table: its times count from its start).
function xOf(run, s) {
  if (state.x === 'iteration') {
    return chartRules.placed(s.iters, s.stage, offsetsOf(run), state.placement);
  }
  if (state.x === 'hours') return s.seconds.map((t) => t / 3600);
  const r = run.status && run.status.readout;
  if (!r || r.start == null) return null;
  return s.seconds.map((t) => r.start + t);
}

// The curves a panel shows: one per run, series and stage, smoothed within its stage (the
// learning rate never). A stage where a table's column is empty is no curve.
function curvesOf(kind) {
  const curves = [];
  state.runs.forEach((run, r) => {
    if (!run || !run.shown) return;
    for (const [label, s] of Object.entries(run.series)) {
      if (s.kind !== kind || state.hiddenSeries.has(label)) continue;
      const x = xOf(run, s);
      if (x === null) continue;
      const smooth = state.smooth > 0 && kind !== 'lr';
      const shown = smooth ? chartRules.smoothed(s.values, state.smooth, s.stage) : s.values;
      for (const [from, to] of chartRules.pieces(x.length, s.stage)) {
        const raw = s.values.slice(from, to);
        if (raw.every((v) => v === null)) continue;
        const k = s.stage[from], stage = run.stages[k];
        const named = run.stages.length > 1 ? ', ' + (stage ? stage.name : 'stage ' + (k + 1)) : '';
        curves.push({run: r, label: label + named, series: label, stage: k, smoothed: smooth,
                     x: x.slice(from, to), raw, shown: shown.slice(from, to),
                     iters: s.iters.slice(from, to), seconds: s.seconds.slice(from, to)});
      }
    }
  });
  return curves;
}

// Where a stage after the first starts on the panel's iteration axis.
function boundariesOf(curves) {
  const at = new Set();
  if (state.x !== 'iteration') return [];
  for (const r of new Set(curves.map((c) => c.run))) {
    const offsets = state.runs[r].stages.map((stage) => stage.offset);
    for (const b of chartRules.boundaries(offsets, state.placement)) at.add(b);
  }
  return [...at].sort((a, b) => a - b);
}

// A value as drawn: what the axis cannot show (nan, infinities, <= 0 on a log axis) is a gap.
const drawable = (y, logy) => (y === null || !isFinite(y) || (logy && y <= 0) ? null : y);

// One x for every curve of a panel (uPlot's aligned data): where a curve has no record,
// undefined (the line goes on across it); where it printed nan, null (a gap).
function aligned(curves, logy) {
  let xs;
  if (curves.every((c) => c.x === curves[0].x || sameArray(c.x, curves[0].x))) {
    xs = curves[0].x;
    for (const c of curves) c.x = xs;
  } else {
    const all = new Float64Array(curves.reduce((n, c) => n + c.x.length, 0));
    let k = 0;
    for (const c of curves) for (const v of c.x) all[k++] = v;
    all.sort();
    xs = [];
    for (let i = 0; i < all.length; i++) if (i === 0 || all[i] !== all[i - 1]) xs.push(all[i]);
  }
  const meta = {iters: new Array(xs.length), seconds: new Array(xs.length),
                raw: curves.map(() => new Array(xs.length))};
  const data = [xs];
  curves.forEach((c, ci) => {
    if (xs === c.x) {  // the panel's x is the curve's own: its values as they are
      data.push(c.shown.map((y) => drawable(y, logy)));
      meta.raw[ci] = c.raw;
      if (ci === 0) { meta.iters = c.iters; meta.seconds = c.seconds; }
      return;
    }
    const ys = new Array(xs.length);
    let j = 0;
    for (let i = 0; i < c.x.length; i++) {
      while (xs[j] < c.x[i]) j++;
      ys[j] = drawable(c.shown[i], logy);
      meta.raw[ci][j] = c.raw[i];
      if (meta.iters[j] === undefined) { meta.iters[j] = c.iters[i]; meta.seconds[j] = c.seconds[i]; }
    }
    data.push(ys);
  });
  return [data, meta];
}

function sameArray(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

// The panel's y range over the x in view, by the chart's rule: the learning rate shows
// every value, the others their bulk unless the full range is asked for.
// Kept for the curves and the view it was found for: uPlot asks more than once a redraw.
function yRangeOf(p, lo, hi) {
  if (!p.curves) return p.logy ? NO_RANGE.log : NO_RANGE.linear;  // not given data yet
  const limit = p.kind === 'lr' || state.full ? FULL : AUTO;
  const asked = [p.curves, limit, lo, hi];
  if (p.range && p.range.asked.every((v, i) => v === asked[i])) return p.range.found;
  const found = chartRules.yRange(p.curves.map((c) => [c.x, c.raw, c.smoothed ? c.shown : null]),
                                  limit, p.logy, lo == null || hi == null ? null : [lo, hi]);
  p.range = {asked, found: found || (p.logy ? NO_RANGE.log : NO_RANGE.linear)};
  return p.range.found;
}

let pending = null, applying = false;

function schedule() {
  if (pending === null) pending = setTimeout(() => { pending = null; render(); }, REDRAW_MS);
}

function render() {
  const began = performance.now();
  const box = document.getElementById('panels');
  const width = Math.max(400, (box.clientWidth || window.innerWidth) - 24);
  for (const [kind, title] of PANELS) {
    const curves = curvesOf(kind);
    let p = state.plots[kind];
    if (!curves.length) {
      if (p) { p.plot.destroy(); p.box.remove(); delete state.plots[kind]; }
      continue;
    }
    const logy = kind === 'loss' ? state.logy
      : kind === 'lr' && chartRules.spansDecades(curves.map((c) => c.raw));
    const key = [state.x, logy, curves.map((c) => c.run + ':' + c.label).join('|')].join('|');
    const [data, meta] = aligned(curves, logy);
    if (!p || p.key !== key) {
      if (p) { p.plot.destroy(); p.box.remove(); }
      p = state.plots[kind] = newPanel(kind, title, curves, width, key, logy);
    }
    p.curves = curves;
    p.meta = meta;
    p.boundaries = boundariesOf(curves);
    applying = true;
    p.plot.setData(data, false);
    const lo = state.view ? state.view.min : data[0][0];
    const hi = state.view ? state.view.max : data[0][data[0].length - 1];
    p.plot.setScale('x', {min: lo, max: hi === lo ? lo + 1 : hi});
    if (p.plot.width !== width) p.plot.setSize({width, height: p.plot.height});
    applying = false;
  }
  // Panels stay in their order whichever came first.
  for (const [kind] of PANELS) if (state.plots[kind]) box.append(state.plots[kind].box);
  const now = Date.now();
  state.runs.forEach((run, r) => {
    if (!run || !state.timing) return;
    for (const [label, s] of Object.entries(run.series)) {
      const key = r + '.' + label, from = state.shownTo[key] || 0;
      for (let n = Math.max(from + 1, s.iters.length - 1000); n <= s.iters.length; n++) {
        state.shownAt[key + '.' + n] = now;
      }
      state.shownTo[key] = s.iters.length;
    }
  });
  state.drawn = {smooth: state.smooth, x: state.x, full: state.full, placement: state.placement,
                 logy: state.logy, ms: performance.now() - began};
  drawSeriesToggles();
}

function newPanel(kind, title, curves, width, key, logy) {
  const box = el('section', 'panel');
  box.dataset.kind = kind;
  box.append(el('h2', null, title + (logy ? ' (log axis)' : '')));
  const labels = [...new Set(curves.map((c) => c.series))];
  const series = [{label: state.x, value: (u, v, si, i) => xText(kind, i)}];
  curves.forEach((c, ci) => series.push({
    label: state.runs[c.run].name + ' ' + c.label,
    stroke: colour(c.run, labels.indexOf(c.series), c.stage),
    dash: c.x.length > DASHED_POINTS ? [] : DASHES[labels.indexOf(c.series) % DASHES.length],
    width: 1,
    points: {show: false},
    value: (u, v, si, i) => valueText(kind, ci, i, v),
  }));
  const p = {box, key, kind, logy, boundaries: []};
  const opts = {
    width, height: 260, series,
    // A log's wall times are its printed local times, kept as UTC: shown as printed.
    tzDate: (seconds) => uPlot.tzDate(new Date(seconds * 1000), 'Etc/UTC'),
    scales: {x: {time: state.x === 'wall'},
             y: Object.assign({range: (u) => yRangeOf(p, u.scales.x.min, u.scales.x.max)},
                              logy ? {distr: 3, log: 10} : {})},
    axes: [{}, {size: 70, values: (u, ticks) => ticks.map((v) => tickText(v, logy))}],
    cursor: {drag: {x: true, y: false}, sync: {key: 'trendchart'}},
    hooks: {
      setScale: [(u, scale) => {
        if (scale === 'x' && !applying) zoomTo(u.scales.x.min, u.scales.x.max, u);
      }],
      draw: [(u) => drawBoundaries(u, p.boundaries)],
    },
  };
  p.plot = new uPlot(opts, [[]].concat(curves.map(() => [])), box);
  const over = p.plot.over;
  over.addEventListener('dblclick', () => { state.view = null; schedule(); });
  over.addEventListener('wheel', (e) => {
    e.preventDefault();
    const u = p.plot, min = u.scales.x.min, max = u.scales.x.max, span = max - min;
    if (e.shiftKey || Math.abs(e.deltaX) > Math.abs(e.deltaY)) {  // pan
      const by = span * 0.1 * Math.sign(e.deltaX || e.deltaY);
      zoomTo(min + by, max + by);
    } else {  // zoom about the cursor
      const at = u.posToVal(e.offsetX, 'x'), f = e.deltaY < 0 ? 0.8 : 1.25;
      zoomTo(at - (at - min) * f, at + (max - at) * f);
    }
  }, {passive: false});
  return p;
}

// Small values keep their digits (a learning rate of 0.0015 is not 0.002). A log axis
// labels its whole multiples of a power of ten only (not the range's own ends), and leaves
// some unlabelled (null).
function tickText(v, logy) {
  if (v == null) return '';
  const mantissa = v / Math.pow(10, Math.floor(Math.log10(v)));
  if (logy && Math.abs(mantissa - Math.round(mantissa)) > 1e-6) return '';
  return String(+v.toPrecision(6));
}

// A dashed grey line where each stage after the first starts, as the chart marks it.
function drawBoundaries(u, at) {
  const ctx = u.ctx, {top, height} = u.bbox;
  ctx.save();
  ctx.strokeStyle = '#737373';
  ctx.setLineDash([6, 4]);
  ctx.lineWidth = 1;
  for (const x of at) {
    if (x < u.scales.x.min || x > u.scales.x.max) continue;
    const pos = Math.round(u.valToPos(x, 'x', true)) + 0.5;
    ctx.beginPath();
    ctx.moveTo(pos, top);
    ctx.lineTo(pos, top + height);
    ctx.stroke();
  }
  ctx.restore();
}

function zoomTo(min, max, from) {
  state.view = {min, max};
  applying = true;
  for (const p of Object.values(state.plots)) {
    if (p.plot !== from) p.plot.setScale('x', {min, max});
  }
  applying = false;
}

function xText(kind, i) {
  const p = state.plots[kind];
  if (!p || i == null || p.meta.iters[i] === undefined) return '--';
  const s = p.meta.seconds[i];
  const text = 'iteration ' + p.meta.iters[i] + ' · ' + (s / 3600).toFixed(3) + ' h';
  return state.x === 'wall' ? text + ' · ' + wallText(p.plot.data[0][i]) : text;
}

function valueText(kind, ci, i, shown) {
  const p = state.plots[kind];
  if (!p || i == null) return '--';
  const raw = p.meta.raw[ci][i];
  if (raw === undefined) return '--';
  const text = raw === null ? 'nan' : String(raw);
  return state.smooth > 0 && shown != null ? text + ' (smoothed ' + shown.toPrecision(6) + ')' : text;
}
