// The page's state and the event stream that fills it: the defaults, the runs' series as the
// server sends them (only what is new: records appended, each with its stage), their
// stages, their states and parameters; a connection lost is made again, saying what the
// page holds.
'use strict';

const token = document.body.dataset.token;
const state = {
  runs: [],  // by index: {name, epoch, series: {label: series}, stages, status, shown}
  hiddenSeries: new Set(),  // labels
  smooth: null,  // the smoothing weight; null until the link or the server's default sets it
  x: 'iteration', full: false,
  placement: 'after',  // a run's stages one after another, or 'overlay': each from its 0
  logy: false,  // the losses on a log axis
  panels: 'kind',  // a panel per kind of series, or 'series': one per series, in a grid
  filter: '',  // the series filter's text (controls.js: seriesMatcher)
  highlight: null,  // the run drawn over the others, by index
  highlightName: null, linkRuns: null,  // what the link names, until the runs come
  parameterOrder: [],  // the order in which every view shows the hyperparameters
  palette: [],  // the run chart's colours, which one run's series take in turn
  kinds: [],  // the run chart's kinds of panel, top to bottom: [kind, title, height weight]
  runColours: [],  // by run: its colour, as the run chart gives it among that many runs
  panelPlan: null,  // the run chart's panels by kind and its twins, as the server sends them
  view: null,  // the x range zoomed to, or null: all of it
  ylims: {},  // by panel key: the [low, high] of y dragged to
  plots: {},  // by panel key: {plot, key, meta}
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

let source = null;

// afresh: ask for everything, not for what the page holds since. A stream refused before it
// opened (a since the server will not take, as one too long for a request) is asked afresh
// the next time, so that the page does not ask in vain every second.
function connect(afresh) {
  const query = new URLSearchParams({since: afresh ? '' : since()});
  if (token) query.set('token', token);
  source = new EventSource('events?' + query);
  source.addEventListener('settings', (e) => onSettings(JSON.parse(e.data)));
  source.addEventListener('runs', (e) => onRuns(JSON.parse(e.data)));
  source.addEventListener('colours', (e) => onColours(JSON.parse(e.data)));
  source.addEventListener('panels', (e) => { state.panelPlan = JSON.parse(e.data); schedule(); });
  source.addEventListener('reset', (e) => onReset(JSON.parse(e.data)));
  source.addEventListener('data', (e) => onData(JSON.parse(e.data)));
  source.addEventListener('status', (e) => onStatus(JSON.parse(e.data)));
  let opened = false;
  source.onopen = () => {
    opened = true;
    document.getElementById('connection').textContent = '';
  };
  source.onerror = () => {
    // Reconnected by hand, so that the server hears what the page already holds.
    source.close();
    document.getElementById('connection').textContent = 'connection lost: reconnecting...';
    setTimeout(() => connect(!opened), 1000);
  };
}

// The server's defaults: what the link does not set.
function onSettings(settings) {
  state.parameterOrder = settings.parameters;
  state.palette = settings.palette;
  state.kinds = settings.kinds;
  if (state.smooth === null) {
    state.smooth = settings.smooth;
    showControls();
    saveView();  // a link copied now shows this weight, whatever the default becomes
  }
}

function onRuns(runs) {
  for (const r of runs) {
    if (!state.runs[r.run]) {
      const shown = !state.linkRuns || state.linkRuns.includes(r.name);
      state.runs[r.run] = {name: r.name, paths: r.paths, epoch: -1, series: {}, stages: [],
                           status: null, shown};
      if (r.name === state.highlightName) state.highlight = r.run;
    }
  }
  drawRunsTable();  // at once: a run's row is there as soon as the run is
}

function onColours(e) {
  state.runColours = e.colours;
  scheduleRunsTable();
  schedule();
}

function onReset(e) {
  const run = state.runs[e.run];
  run.epoch = e.epoch;
  run.series = {};
  schedule();
}

let lastX = null;  // the iterations, times and stages of the last data event that sent them

function onData(e) {
  const run = state.runs[e.run];
  if (e.epoch !== run.epoch) return;
  let s = run.series[e.series];
  if (!s) {
    s = run.series[e.series] = {table: e.table, name: e.name, kind: e.kind, iters: [],
                                seconds: [], stage: [], values: []};
  }
  if (e.start !== s.iters.length) {  // out of step: start again from what the page holds
    source.close();
    setTimeout(connect, 0);
    return;
  }
  // A table's columns share their records' x: sent once per batch.
  const x = e.same_x !== undefined ? lastX
    : (lastX = {iters: e.iters, seconds: e.seconds, stage: e.stage || null});
  append(s.iters, x.iters);
  append(s.seconds, x.seconds);
  if (x.stage) append(s.stage, x.stage);
  else for (let i = 0; i < x.iters.length; i++) s.stage.push(0);  // all in the first stage
  append(s.values, e.values);
  schedule();
}

function append(to, values) {
  for (let i = 0; i < values.length; i++) to.push(values[i]);
}

function onStatus(e) {
  const run = state.runs[e.run];
  run.status = e;
  if (JSON.stringify(run.stages) !== JSON.stringify(e.stages)) {
    run.stages = e.stages;
    schedule();
  }
  scheduleRunsTable();
}
