// The live page of --serve: the runs' series kept as the event stream sends them (only what
// is new), drawn with uPlot in one panel per kind (losses, scores, learning rate), one
// colour per run and one dash per series. Smoothing (the debiased EMA of --smooth), the x
// switch, the y range and the toggles are applied here, to what the page holds.
'use strict';

const PANELS = [['loss', 'losses'], ['score', 'scores'], ['lr', 'learning rate']];
// A run's colour is its hue; its series differ by lightness and dash.
const HUES = [210, 0, 120, 275, 30, 180, 330, 60, 240, 90];
const LIGHTNESS = [38, 58, 25, 70, 48, 32];
const DASHES = [[], [7, 3], [2, 2], [9, 3, 2, 3], [1, 4], [12, 4]];
const DASHED_POINTS = 20000;  // a denser curve is drawn solid: dashes cost, and do not show
const colour = (run, series = 0) =>
  'hsl(' + HUES[run % HUES.length] + ',70%,' + LIGHTNESS[series % LIGHTNESS.length] + '%)';
const QUANTILES = [0.005, 0.995];  // the robust range: the bulk of each curve...
const WARM_UP = 0.05;  // ...after the first 5 % of its stage's iterations...
const PAD = 0.05;  // ...with the last values and the smoothed curve, padded by 5 % (and rounded)
const QUANTILE_SAMPLE = 10000;  // values looked at per curve for its quantiles, at most
const REDRAW_MS = 100;  // the page redraws at most this often while data arrives

const token = document.body.dataset.token;
const state = {
  runs: [],  // by index: {name, epoch, series: {label: series}, status, shown}
  hiddenSeries: new Set(),  // labels
  smooth: 0, x: 'iteration', full: false,
  view: null,  // the x range zoomed to, or null: all of it
  plots: {},  // by panel kind: {plot, key, meta}
  timing: false,  // when set (by the benchmark), shownAt notes when each record was drawn:
  shownAt: {},  // 'run.series.count' -> when the page drew that many records
  shownTo: {},  // 'run.series' -> the count drawn last
  drawn: null,  // the settings of the last drawing, and how long it took (ms)
};

// What the page holds, as the server reads it: {run: [epoch, {series: records}]}.
function since() {
  const held = {};
  state.runs.forEach((run, i) => {
    if (!run) return;
    const counts = {};
    for (const [label, s] of Object.entries(run.series)) counts[label] = s.iters.length;
    held[i] = [run.epoch, counts];
  });
  return JSON.stringify(held);
}

// --- the stream -----------------------------------------------------------------------
let source = null;

function connect() {
  const query = new URLSearchParams({since: since()});
  if (token) query.set('token', token);
  source = new EventSource('events?' + query);
  source.addEventListener('runs', (e) => onRuns(JSON.parse(e.data)));
  source.addEventListener('reset', (e) => onReset(JSON.parse(e.data)));
  source.addEventListener('data', (e) => onData(JSON.parse(e.data)));
  source.addEventListener('status', (e) => onStatus(JSON.parse(e.data)));
  source.onopen = () => { document.getElementById('connection').textContent = ''; };
  source.onerror = () => {
    // Reconnected by hand, so that the server hears what the page already holds.
    source.close();
    document.getElementById('connection').textContent = 'connection lost: reconnecting...';
    setTimeout(connect, 1000);
  };
}

function onRuns(runs) {
  for (const r of runs) {
    if (!state.runs[r.run]) {
      state.runs[r.run] = {name: r.name, paths: r.paths, epoch: -1, series: {}, status: null,
                           shown: true};
    }
  }
  drawRunList();
}

function onReset(e) {
  const run = state.runs[e.run];
  run.epoch = e.epoch;
  run.series = {};
  schedule();
}

let lastX = null;  // the iterations and times of the last data event that sent them

function onData(e) {
  const run = state.runs[e.run];
  if (e.epoch !== run.epoch) return;
  let s = run.series[e.series];
  if (!s) {
    s = run.series[e.series] = {table: e.table, name: e.name, kind: e.kind, iters: [],
                                seconds: [], values: []};
  }
  if (e.start !== s.iters.length) {  // out of step: start again from what the page holds
    source.close();
    setTimeout(connect, 0);
    return;
  }
  // A table's columns share their records' iterations and times: sent once per batch.
  const x = e.same_x !== undefined ? lastX : (lastX = {iters: e.iters, seconds: e.seconds});
  append(s.iters, x.iters);
  append(s.seconds, x.seconds);
  append(s.values, e.values);
  schedule();
}

function append(to, values) {
  for (let i = 0; i < values.length; i++) to.push(values[i]);
}

function onStatus(e) {
  state.runs[e.run].status = e;
  drawRunList();
}

// --- controls ---------------------------------------------------------------------------
function drawRunList() {
  const box = document.getElementById('runs');
  box.textContent = '';
  state.runs.forEach((run, i) => {
    if (!run) return;
    const row = el('div', 'run');
    const toggle = el('input');
    toggle.type = 'checkbox';
    toggle.checked = run.shown;
    toggle.dataset.run = i;
    toggle.onchange = () => { run.shown = toggle.checked; schedule(); };
    const swatch = el('span', 'swatch');
    swatch.style.background = colour(i);
    const label = el('label');
    label.append(toggle, swatch, ' ' + run.name);
    const s = run.status || {state: 'live', readout: null, message: ''};
    const badge = el('span', 'state ' + s.state, s.state + (s.message ? ': ' + s.message : ''));
    row.append(label, badge, el('span', 'readout', readoutText(s)));
    row.dataset.state = s.state;
    box.append(row);
  });
  drawSeriesToggles();
}

function readoutText(s) {
  const r = s.readout;
  if (!r) return 'no records yet';
  const parts = ['iteration ' + r.last_iteration + (r.max_iter != null ? ' of ' + r.max_iter : '')];
  if (r.rate) parts.push(r.rate.toPrecision(3) + ' it/s');
  if (r.eta != null) parts.push('ETA ' + duration(r.eta));
  if (r.last_wall != null) parts.push('last record ' + wallText(r.last_wall));
  else if (r.elapsed != null) parts.push('last record ' + duration(r.elapsed) + ' into the run');
  parts.push('grew ' + duration(Date.now() / 1000 - s.grown_at) + ' ago');
  return parts.join(' · ');
}

// A log's times are its printed local times, kept as if they were UTC.
function wallText(seconds) {
  return new Date(seconds * 1000).toISOString().slice(0, 19).replace('T', ' ');
}

function duration(seconds) {
  seconds = Math.max(0, Math.round(seconds));
  const h = Math.floor(seconds / 3600), m = Math.floor(seconds / 60) % 60, s = seconds % 60;
  return h ? h + ' h ' + m + ' min' : m ? m + ' min ' + s + ' s' : s + ' s';
}

function drawSeriesToggles() {
  const labels = [];
  for (const run of state.runs) {
    if (!run) continue;
    for (const label of Object.keys(run.series)) if (!labels.includes(label)) labels.push(label);
  }
  const box = document.getElementById('series');
  if (box.dataset.labels === labels.join('\n')) return;
  box.dataset.labels = labels.join('\n');
  box.textContent = '';
  for (const label of labels) {
    const toggle = el('input');
    toggle.type = 'checkbox';
    toggle.checked = !state.hiddenSeries.has(label);
    toggle.dataset.series = label;
    toggle.onchange = () => {
      if (toggle.checked) state.hiddenSeries.delete(label); else state.hiddenSeries.add(label);
      schedule();
    };
    const item = el('label');
    item.append(toggle, ' ' + label);
    box.append(item);
  }
}

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text != null) e.textContent = text;
  return e;
}

function setUpControls() {
  for (const radio of document.querySelectorAll('input[name=x]')) {
    radio.onchange = () => { state.x = radio.value; state.view = null; schedule(); };
  }
  const slider = document.getElementById('smooth');
  slider.oninput = () => {
    state.smooth = Number(slider.value);
    document.getElementById('smooth-value').textContent = slider.value;
    schedule();
  };
  const range = document.getElementById('y-range');
  range.onclick = () => {
    state.full = !state.full;
    range.textContent = state.full ? 'robust' : 'full';
    schedule();
  };
  window.addEventListener('resize', () => schedule());
}

// --- curves -----------------------------------------------------------------------------

// The debiased exponential moving average of --smooth: NaN and infinities pass through
// and are no step.
function smoothed(values, weight) {
  const shown = new Array(values.length);
  let last = 0, steps = 0;
  for (let i = 0; i < values.length; i++) {
    const y = values[i];
    if (y === null || !isFinite(y)) { shown[i] = y === null ? NaN : y; continue; }
    last = last * weight + (1 - weight) * y;
    steps += 1;
    shown[i] = last / (1 - Math.pow(weight, steps));
  }
  return shown;
}

// A series' x on the axis chosen; null on the wall axis for a run without a wall time (a
// table: its times count from its start).
function xOf(run, s) {
  if (state.x === 'iteration') return s.iters;
  if (state.x === 'hours') return s.seconds.map((t) => t / 3600);
  const r = run.status && run.status.readout;
  if (!r || r.start == null) return null;
  return s.seconds.map((t) => r.start + t);
}

// The curves a panel shows: one per run and series, split where the iteration count starts
// again (a new stage) when x is the iteration. The learning rate is never smoothed.
function curvesOf(kind) {
  const curves = [];
  state.runs.forEach((run, r) => {
    if (!run || !run.shown) return;
    for (const [label, s] of Object.entries(run.series)) {
      if (s.kind !== kind || state.hiddenSeries.has(label)) continue;
      const x = xOf(run, s);
      if (x === null) continue;
      const shown = state.smooth > 0 && kind !== 'lr' ? smoothed(s.values, state.smooth) : s.values;
      const cuts = stageStarts(x);
      cuts.forEach((from, n) => {
        const to = n + 1 < cuts.length ? cuts[n + 1] : x.length;
        curves.push({run: r, label: label + (n ? ' (stage ' + (n + 1) + ')' : ''), series: label,
                     x: x.slice(from, to), raw: s.values.slice(from, to),
                     shown: shown.slice(from, to), iters: s.iters.slice(from, to),
                     seconds: s.seconds.slice(from, to)});
      });
    }
  });
  return curves;
}

function stageStarts(x) {
  const starts = [0];
  for (let i = 1; i < x.length; i++) if (x[i] < x[i - 1]) starts.push(i);
  return starts;
}

// One x for every curve of a panel (uPlot's aligned data): where a curve has no record,
// undefined (the line goes on across it); where it printed nan, null (a gap).
function aligned(curves) {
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
      data.push(c.shown.map((y) => (y === null || !isFinite(y) ? null : y)));
      meta.raw[ci] = c.raw;
      if (ci === 0) { meta.iters = c.iters; meta.seconds = c.seconds; }
      return;
    }
    const ys = new Array(xs.length);
    let j = 0;
    for (let i = 0; i < c.x.length; i++) {
      while (xs[j] < c.x[i]) j++;
      const y = c.shown[i];
      ys[j] = y === null || !isFinite(y) ? null : y;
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

// --- y range ----------------------------------------------------------------------------
function yRange(curves, lo, hi) {
  let low = Infinity, high = -Infinity;
  const take = (v) => { if (v != null && isFinite(v)) { low = Math.min(low, v); high = Math.max(high, v); } };
  for (const c of curves) {
    const from = lowerBound(c.x, lo), to = upperBound(c.x, hi);
    if (state.full) {
      for (let i = from; i < to; i++) { take(c.raw[i]); take(c.shown[i]); }
      continue;
    }
    const warm = c.iters.length ? c.iters[0] + WARM_UP * (c.iters[c.iters.length - 1] - c.iters[0]) : 0;
    const step = Math.max(1, Math.floor((to - from) / QUANTILE_SAMPLE));
    const sample = new Float64Array(Math.ceil((to - from) / step));
    let n = 0;
    for (let i = from; i < to; i += step) {
      if (c.iters[i] >= warm && c.raw[i] != null && isFinite(c.raw[i])) sample[n++] = c.raw[i];
    }
    const bulk = sample.subarray(0, n).sort();
    if (bulk.length) {
      take(quantile(bulk, QUANTILES[0]));
      take(quantile(bulk, QUANTILES[1]));
    }
    if (state.smooth > 0) for (let i = from; i < to; i++) if (c.iters[i] >= warm) take(c.shown[i]);
    if (to > from) take(c.raw[to - 1]);
  }
  if (low === Infinity) return [0, 1];
  return uPlot.rangeNum(low, high, PAD, false);  // padded, then rounded for the ticks
}

function quantile(sorted, q) {
  const at = q * (sorted.length - 1), i = Math.floor(at);
  return i + 1 < sorted.length ? sorted[i] + (at - i) * (sorted[i + 1] - sorted[i]) : sorted[i];
}

function lowerBound(x, v) {
  if (v == null) return 0;
  let lo = 0, hi = x.length;
  while (lo < hi) { const m = (lo + hi) >> 1; if (x[m] < v) lo = m + 1; else hi = m; }
  return lo;
}

function upperBound(x, v) {
  if (v == null) return x.length;
  let lo = 0, hi = x.length;
  while (lo < hi) { const m = (lo + hi) >> 1; if (x[m] <= v) lo = m + 1; else hi = m; }
  return lo;
}

// --- panels -----------------------------------------------------------------------------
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
    const key = state.x + '|' + curves.map((c) => c.run + ':' + c.label).join('|');
    const [data, meta] = aligned(curves);
    if (!p || p.key !== key) {
      if (p) { p.plot.destroy(); p.box.remove(); }
      p = state.plots[kind] = newPanel(kind, title, curves, width, key);
    }
    p.curves = curves;
    p.meta = meta;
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
  state.drawn = {smooth: state.smooth, x: state.x, full: state.full,
                ms: performance.now() - began};
  drawSeriesToggles();
}

function newPanel(kind, title, curves, width, key) {
  const box = el('section', 'panel');
  box.dataset.kind = kind;
  box.append(el('h2', null, title));
  const labels = [...new Set(curves.map((c) => c.series))];
  const series = [{label: state.x, value: (u, v, si, i) => xText(kind, i)}];
  curves.forEach((c, ci) => series.push({
    label: state.runs[c.run].name + ' ' + c.label,
    stroke: colour(c.run, labels.indexOf(c.series)),
    dash: c.x.length > DASHED_POINTS ? [] : DASHES[labels.indexOf(c.series) % DASHES.length],
    width: 1,
    points: {show: false},
    value: (u, v, si, i) => valueText(kind, ci, i, v),
  }));
  const p = {box, key};
  const opts = {
    width, height: 260, series,
    // A log's wall times are its printed local times, kept as UTC: shown as printed.
    tzDate: (seconds) => uPlot.tzDate(new Date(seconds * 1000), 'Etc/UTC'),
    scales: {x: {time: state.x === 'wall'},
             y: {range: (u) => yRange(p.curves, u.scales.x.min, u.scales.x.max)}},
    // Small values keep their digits (a learning rate of 0.0015 is not 0.002).
    axes: [{}, {size: 70, values: (u, ticks) => ticks.map((v) => String(+v.toPrecision(6)))}],
    cursor: {drag: {x: true, y: false}, sync: {key: 'trendchart'}},
    hooks: {setScale: [(u, scale) => {
      if (scale === 'x' && !applying) zoomTo(u.scales.x.min, u.scales.x.max, u);
    }]},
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

window.trendchart = {state, smoothed, yRange, since};
setUpControls();
connect();
