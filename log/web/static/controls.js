// The page's header: each run's line (its box, colour, state and readout), the series'
// boxes, and the switches (x, stages, smoothing, log y, y range) that set the state.
'use strict';

// A run's colour is its hue; its series differ by lightness and dash, its stages by
// lightness.
const HUES = [210, 0, 120, 275, 30, 180, 330, 60, 240, 90];
const LIGHTNESS = [38, 58, 25, 70, 48, 32];
const colour = (run, series = 0, stage = 0) => 'hsl(' + HUES[run % HUES.length] + ',70%,'
  + LIGHTNESS[(series + 2 * stage) % LIGHTNESS.length] + '%)';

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
  for (const radio of document.querySelectorAll('input[name=stages]')) {
    radio.onchange = () => { state.placement = radio.value; state.view = null; schedule(); };
  }
  const slider = document.getElementById('smooth');
  slider.oninput = () => {
    state.smooth = Number(slider.value);
    document.getElementById('smooth-value').textContent = slider.value;
    schedule();
  };
  const logy = document.getElementById('logy');
  logy.onchange = () => { state.logy = logy.checked; schedule(); };
  const range = document.getElementById('y-range');
  range.onclick = () => {
    state.full = !state.full;
    range.textContent = state.full ? 'robust' : 'full';
    schedule();
  };
  window.addEventListener('resize', () => schedule());
}
