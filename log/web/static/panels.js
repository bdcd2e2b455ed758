// The panels, drawn with uPlot: one per kind of series (losses, scores, ..., learning rate, as
// the server's settings list the run chart's kinds), or one
// per series in a grid, each with a y axis of its own; a curve per run, series and stage,
// placed, smoothed and ranged by the chart's own rules (rules.js); heights that fit the
// window; a legend and a hover line of fixed size above each plot (marks.js: nothing moves
// under the mouse); zoom and pan shared by every panel; a click on a curve highlights its run.
'use strict';

const DASHES = [[], [7, 3], [2, 2], [9, 3, 2, 3], [1, 4], [12, 4]];
const DASHED_POINTS = 20000;  // a denser curve is drawn solid: dashes cost, and do not show
const REDRAW_MS = 100;  // the page redraws at most this often while data arrives
const AUTO = {mode: 'auto'}, FULL = {mode: 'full'};
const NO_RANGE = {linear: [0, 1], log: [1, 10]};  // when nothing in view can be shown
const CHROME = 60;  // px of a panel besides its plot (title, legend and hover lines), until measured
const MIN_HEIGHT = 100, GRID_HEIGHT = 200, GRID_WIDTH = 420, GRID_GAP = 12;  // px
const FADED = '40';  // the alpha of a run not highlighted while one is
const CLICK_PX = 4;  // a press that moves less is a click, not a drag
const Y_DRAG = 20;  // px: a drag that moves less across is one in y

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

// The panels wanted: by kind, or one per series shown (in the kinds' order, then as they
// came), each {key, kind, title, series (its one label, or null), weight}.
function panelSpecs() {
  const labels = [];
  for (const run of state.runs) {
    if (!run || !run.shown) continue;
    for (const [label, s] of Object.entries(run.series)) {
      if (seriesShown(label) && !labels.some((l) => l.label === label)) labels.push({label, kind: s.kind});
    }
  }
  if (state.panels === 'series') {
    return state.kinds.flatMap(([kind]) => labels.filter((l) => l.kind === kind).map((l) => (
      {key: 'series:' + l.label, kind, title: l.label, series: l.label, weight: 1})));
  }
  // By kind: the run chart's panels (a kind's far narrower series in one of their own); a
  // series the plan does not know yet goes to its kind's first panel.
  const plan = planOf();
  const specs = [];
  for (const [kind, title, weight] of state.kinds) {
    const keys = plan ? plan.order.filter((key) => key.split(' ')[0] === kind) : [];
    if (!keys.includes(kind)) keys.unshift(kind);
    keys.forEach((key, n) => specs.push(
      {key, keys: [key], kind, title: n ? title + ' ' + (n + 1) : title, series: null, weight}));
  }
  return fitted(specs.filter((spec) => labels.some((l) => l.kind === spec.kind)));
}

// As the chart splits a kind only while every panel keeps its height: a panel split off that
// the window has no room for goes back to the one before it of its kind, the last first.
function fitted(specs) {
  const {height, chrome} = room();
  const fits = Math.max(1, Math.floor(height / (MIN_HEIGHT + chrome)));
  while (specs.length > fits) {
    const n = specs.map((spec) => spec.key !== spec.kind).lastIndexOf(true);
    if (n < 0) break;
    specs[n - 1].keys.push(...specs[n].keys);
    specs.splice(n, 1);
  }
  return specs;
}

// The server's plan for the view shown: its smoothing weight, or the nearest one planned.
function planOf() {
  const p = state.panelPlan;
  if (!p) return null;
  if (state.full) return p.plans.full;
  const weight = p.weights.reduce((a, b) => (Math.abs(b - state.smooth) < Math.abs(a - state.smooth) ? b : a));
  return p.plans[weight + ' ' + (state.logy ? 'log' : 'linear') + ' ' + state.placement];
}

// Which panel of its kind a run's series goes to, by the plan.
function panelKeyOf(plan, r, label, kind) {
  const keys = plan && plan.runs[r];
  return (keys && keys[label]) || kind;
}

// A series drawn by its twin (chart.distinct), while that one is shown, is not drawn again;
// the twin is named for both (the chart's 'a = b').
const twinsOf = (r, label) => {
  const p = state.panelPlan;
  return (p && p.twins[r] && p.twins[r][label]) || [];
};
const drawnByOther = (r, label) => {
  const p = state.panelPlan, by = p && p.drawn_by[r] && p.drawn_by[r][label];
  return by !== undefined && seriesShown(by);
};
const twinName = (r, label) => [label].concat(twinsOf(r, label).filter(seriesShown)).join(' = ');

// Each series of a run smoothed over the same span of iterations (chartRules.runWeights); a
// series' spacing is found again once it has more records.
function weightsOf(run) {
  const labels = Object.keys(run.series).filter((label) => run.series[label].kind !== 'lr');
  const spacings = labels.map((label) => {
    const s = run.series[label];
    if (s.spacingOf !== s.iters.length) {
      [s.spacing, s.spacingOf] = [chartRules.spacing(s.iters), s.iters.length];
    }
    return s.spacing;
  });
  const weights = chartRules.runWeights(state.smooth, spacings);
  return new Map(labels.map((label, i) => [label, weights[i]]));
}

// The curves a panel shows: one per run, series and stage, smoothed within its stage (the
// learning rate never). A stage where a table's column is empty is no curve.
function curvesOf(spec) {
  const curves = [];
  const plan = spec.series === null ? planOf() : null;
  state.runs.forEach((run, r) => {
    if (!run || !run.shown) return;
    const weights = state.smooth > 0 ? weightsOf(run) : null;
    for (const [label, s] of Object.entries(run.series)) {
      if (s.kind !== spec.kind || !seriesShown(label)) continue;
      if (spec.series !== null && label !== spec.series) continue;
      if (spec.series === null && (drawnByOther(r, label)
                                   || !spec.keys.includes(panelKeyOf(plan, r, label, s.kind)))) continue;
      const name = spec.series === null ? twinName(r, label) : label;  // both twins' names
      const x = xOf(run, s);
      if (x === null) continue;
      const smooth = state.smooth > 0 && spec.kind !== 'lr';
      const shown = smooth ? chartRules.smoothed(s.values, weights.get(label), s.stage) : s.values;
      for (const [from, to] of chartRules.pieces(x.length, s.stage)) {
        const raw = s.values.slice(from, to);
        if (raw.every((v) => v === null)) continue;
        const k = s.stage[from], stage = run.stages[k];
        const named = run.stages.length > 1 ? ', ' + (stage ? stage.name : 'stage ' + (k + 1)) : '';
        curves.push({run: r, label: name + named, series: label, name, stage: k, smoothed: smooth,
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
// every value, the others their bulk unless the full range is asked for; or the range the
// user dragged to (state.ylims).
// Kept for the curves and the view it was found for: uPlot asks more than once a redraw.
function yRangeOf(p, lo, hi) {
  if (state.ylims[p.name]) return state.ylims[p.name];
  if (!p.curves) return p.logy ? NO_RANGE.log : NO_RANGE.linear;  // not given data yet
  const limit = p.kind === 'lr' || state.full ? FULL : AUTO;
  const asked = [p.curves, limit, lo, hi];
  if (p.range && p.range.asked.every((v, i) => v === asked[i])) return p.range.found;
  const found = chartRules.yRange(p.curves.map((c) => [c.x, c.raw, c.smoothed ? c.shown : null]),
                                  limit, p.logy, lo == null || hi == null ? null : [lo, hi]);
  p.range = {asked, found: found || (p.logy ? NO_RANGE.log : NO_RANGE.linear)};
  return p.range.found;
}

// Each panel's plot size: by kind, the window's height shared by the kinds' weights (as the
// run chart shares its figure), never below MIN_HEIGHT; one per series, a grid of panels at
// least GRID_WIDTH wide, its rows sharing the height, never below GRID_HEIGHT. The page
// scrolls where they do not fit.
function sizesOf(specs) {
  const {width, height, chrome} = room();
  if (state.panels === 'series') {
    const columns = Math.max(1, Math.min(specs.length,
      Math.floor((width + GRID_GAP) / (GRID_WIDTH + GRID_GAP))));
    const rows = Math.ceil(specs.length / columns);
    const size = {width: Math.floor((width - (columns - 1) * GRID_GAP) / columns),
                  height: Math.max(GRID_HEIGHT, Math.floor(height / rows) - chrome)};
    return specs.map(() => size);
  }
  const total = specs.reduce((n, spec) => n + spec.weight, 0);
  const free = height - specs.length * chrome;
  return specs.map((spec) => ({width, height: Math.max(MIN_HEIGHT, Math.floor(free * spec.weight / total))}));
}

// The panels' room in the window, and what a panel takes besides its plot (measured).
function room() {
  const box = document.getElementById('panels');
  const width = Math.max(300, (box.clientWidth || window.innerWidth) - 4);
  const height = Math.max(2 * MIN_HEIGHT, window.innerHeight - box.offsetTop - 8);
  const drawn = Object.values(state.plots)[0];
  return {width, height, chrome: drawn ? drawn.box.offsetHeight - drawn.plot.height : CHROME};
}

let pending = null;
let pressed = null;  // the panel the mouse was last pressed in: the others' selections are synced
// The press is over once uPlot (listening on the document) has seen its end.
window.addEventListener('mouseup', () => { pressed = null; });

function schedule() {
  if (pending === null) pending = setTimeout(() => { pending = null; render(); }, REDRAW_MS);
}

function render() {
  const began = performance.now();
  const box = document.getElementById('panels');
  box.classList.toggle('grid', state.panels === 'series');
  const specs = panelSpecs().map((spec) => Object.assign(spec, {curves: curvesOf(spec)}))
    .filter((spec) => spec.curves.length);
  const sizes = sizesOf(specs);
  const wanted = new Set(specs.map((spec) => spec.key));
  for (const [key, p] of Object.entries(state.plots)) {
    if (!wanted.has(key)) { p.plot.destroy(); p.box.remove(); delete state.plots[key]; }
  }
  const runCount = state.runs.filter((run) => run).length;
  specs.forEach((spec, n) => {
    const {kind, curves} = spec, size = sizes[n];
    const logy = kind === 'loss' ? state.logy
      : kind === 'lr' && chartRules.spansDecades(curves.map((c) => c.raw));
    const key = [state.x, logy, state.highlight, state.runColours.join(), !!state.ylims[spec.key],
                 curves.map((c) => c.run + ':' + c.label).join('|')].join('|');
    const [data, meta] = aligned(curves, logy);
    let p = state.plots[spec.key];
    if (!p || p.key !== key) {
      if (p) { p.plot.destroy(); p.box.remove(); }
      p = state.plots[spec.key] = newPanel(spec, size, key, logy, runCount);
    }
    p.curves = curves;
    p.meta = meta;
    p.boundaries = boundariesOf(curves);
    p.plot.setData(data, false);
    const lo = state.view ? state.view.min : data[0][0];
    const hi = state.view ? state.view.max : data[0][data[0].length - 1];
    setX(p, lo, hi === lo ? lo + 1 : hi);
    if (p.plot.width !== size.width || p.plot.height !== size.height) p.plot.setSize(size);
    p.box.style.width = state.panels === 'series' ? size.width + 'px' : '';  // a grid's cell
  });
  // Panels stay in their order whichever came first.
  for (const spec of specs) box.append(state.plots[spec.key].box);
  noteShown();
  state.drawn = {smooth: state.smooth, x: state.x, full: state.full, placement: state.placement,
                 logy: state.logy, panels: state.panels, filter: state.filter,
                 highlight: state.highlight, ms: performance.now() - began};
  drawSeriesToggles();
}

// For the benchmark (state.timing): when each record was first drawn.
function noteShown() {
  if (!state.timing) return;
  const now = Date.now();
  state.runs.forEach((run, r) => {
    if (!run) return;
    for (const [label, s] of Object.entries(run.series)) {
      const key = r + '.' + label, from = state.shownTo[key] || 0;
      for (let n = Math.max(from + 1, s.iters.length - 1000); n <= s.iters.length; n++) {
        state.shownAt[key + '.' + n] = now;
      }
      state.shownTo[key] = s.iters.length;
    }
  });
}

// A curve's colour: its run's among the runs (one run: its series'), lighter in a later
// stage, faded while another run is highlighted.
function strokeOf(c, labels, runCount) {
  const palette = state.palette.length ? state.palette : ['#1f77b4'];
  const base = runCount > 1 ? runColour(c.run)
    : palette[labels.indexOf(c.name) % palette.length];
  const shaded = shade(base, c.stage);
  return state.highlight !== null && state.highlight !== c.run ? shaded + FADED : shaded;
}

// A stage after the first: the colour mixed with white, a third more each stage (of three).
function shade(hex, stage) {
  const f = (stage % 3) / 3;
  if (!f) return hex;
  return '#' + [1, 3, 5].map((i) => {
    const v = parseInt(hex.slice(i, i + 2), 16);
    return Math.round(v + (255 - v) * f).toString(16).padStart(2, '0');
  }).join('');
}

function newPanel(spec, size, key, logy, runCount) {
  const {kind, curves} = spec;
  const box = el('section', 'panel');
  box.dataset.kind = kind;
  if (spec.series !== null) box.dataset.series = spec.series;
  box.append(el('h2', null, spec.title + (logy ? ' (log axis)' : '')
                            + (state.ylims[spec.key] ? ' · y as dragged (double-click: all)' : '')));
  const labels = [...new Set(curves.map((c) => c.name))];
  const dashOf = (c) => (runCount === 1 || c.x.length > DASHED_POINTS ? []
    : DASHES[labels.indexOf(c.name) % DASHES.length]);
  const series = [{label: state.x}];
  curves.forEach((c) => series.push({
    label: state.runs[c.run].name + ' ' + c.label,
    stroke: strokeOf(c, labels, runCount),
    dash: dashOf(c),
    width: state.highlight === c.run ? 2 : 1,
    points: {show: false},
  }));
  const legend = el('div', 'legend');
  const hover = el('div', 'hover');
  box.append(legend, hover);
  const p = {box, key, name: spec.key, kind, logy, boundaries: [], hover, focus: null};
  // In a panel of one series, a curve is named by its run (and stage) alone.
  const names = curves.map((c) => (runCount === 1 ? c.label : spec.series === null
    ? state.runs[c.run].name + ' ' + c.label : state.runs[c.run].name + c.label.slice(c.name.length)));
  fillLegend(legend, curves, series, labels, names, dashOf);
  const opts = {
    width: size.width, height: size.height, series, legend: {show: false},
    // A log's wall times are its printed local times, kept as UTC: shown as printed.
    tzDate: (seconds) => uPlot.tzDate(new Date(seconds * 1000), 'Etc/UTC'),
    scales: {x: {time: state.x === 'wall'},
             y: Object.assign({range: (u) => yRangeOf(p, u.scales.x.min, u.scales.x.max)},
                              logy ? {distr: 3, log: 10} : {})},
    axes: [state.x === 'iteration' ? {space: 80, values: (u, ticks) => ticks.map(iterationText)} : {},
           {size: 70, values: (u, ticks) => ticks.map((v) => tickText(v, logy))}],
    // A drag across zooms into x, one up or down into y (Y_DRAG px at least).
    cursor: {drag: {x: true, y: true, uni: Y_DRAG}, sync: {key: 'trendchart'}},
    hooks: {
      // uPlot tells of a scale set once it has drawn: only a range the page did not set
      // itself is the user's zoom.
      setScale: [(u, scale) => {
        const {min, max} = u.scales.x;
        if (scale === 'x' && !(p.set && p.set.min === min && p.set.max === max)) zoomTo(min, max, u);
      }],
      setCursor: [(u) => showHover(p, u)],
      setSelect: [(u) => takeYDrag(p, u)],
      drawAxes: [(u) => drawRaw(u, p)],  // under the curves uPlot draws next
      draw: [(u) => drawBoundaries(u, p.boundaries)],
    },
  };
  p.plot = new uPlot(opts, [[]].concat(curves.map(() => [])), box);
  const over = p.plot.over;
  over.addEventListener('dblclick', () => {
    state.view = null;
    state.ylims = {};
    saveView();
    schedule();
  });
  over.addEventListener('mousedown', (e) => { p.down = [e.clientX, e.clientY]; pressed = p; });
  over.addEventListener('click', (e) => {
    const moved = p.down ? Math.hypot(e.clientX - p.down[0], e.clientY - p.down[1]) : Infinity;
    if (moved < CLICK_PX && p.focus !== null) highlight(p.curves[p.focus].run);
  });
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

// A selection less tall than the plot was a drag in y: its range is the panel's from now on.
function takeYDrag(p, u) {
  const {top, height} = u.select;
  if (pressed !== p || height <= 0 || height >= u.over.clientHeight - 1) return;
  const low = u.posToVal(top + height, 'y'), high = u.posToVal(top, 'y');
  if (!(low < high)) return;
  state.ylims[p.name] = [low, high];
  saveView();
  schedule();
}

function setX(p, min, max) {
  p.set = {min, max};
  p.plot.setScale('x', {min, max});
}

function zoomTo(min, max, from) {
  state.view = {min, max};
  for (const p of Object.values(state.plots)) {
    if (p.plot === from) p.set = {min, max};
    else setX(p, min, max);
  }
  saveView();
}
