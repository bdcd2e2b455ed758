// The runs table in the page's header: a row per run (its box, colour, name, state, where it
// stands) and its solver's parameters, the parameters whose values differ between the runs
// in the first columns, as they are what tells the runs apart. A click on a run's name draws
// that run over the others (and again: none).
'use strict';

const TABLE_MS = 200;  // the table is redrawn at most this often while states arrive
const AGE_MS = 5000;  // and this often for its "written ... ago"

// Every parameter name of the runs: those with differing values first, then the rest, each
// group in the order every view shows them (order). A run that prints one differs from one
// that prints parameters but not that one; a run that prints none (a table) says nothing.
function parameterColumns(parameters, order) {
  const names = new Set();
  parameters = parameters.filter((p) => Object.keys(p).length);
  for (const p of parameters) for (const name of Object.keys(p)) names.add(name);
  const rank = (name) => (order.includes(name) ? order.indexOf(name) : order.length);
  const differ = [], same = [];
  for (const name of [...names].sort((a, b) => rank(a) - rank(b) || (a < b ? -1 : a > b))) {
    const values = new Set(parameters.map((p) => (name in p ? p[name] : null)));
    (values.size > 1 ? differ : same).push(name);
  }
  return {differ, same};
}

let tablePending = null;

function scheduleRunsTable() {
  if (tablePending === null) {
    tablePending = setTimeout(() => { tablePending = null; drawRunsTable(); }, TABLE_MS);
  }
}

// The table is made anew when its runs or columns change; otherwise its cells are filled in
// place, so that a box being clicked stays the one on the page.
function drawRunsTable() {
  const box = document.getElementById('runs');
  const runs = state.runs.map((run, i) => [run, i]).filter(([run]) => run);
  const {differ, same} = parameterColumns(runs.map(([run]) => parametersOf(run)),
                                         state.parameterOrder);
  const columns = differ.concat(same);
  const key = JSON.stringify([runs.map(([, i]) => i), differ, same]);
  if (box.dataset.key !== key) {
    const table = el('table');
    const head = el('tr');
    head.append(el('th'), el('th', null, 'run'), el('th', null, 'state'), el('th', null, 'where'));
    for (const name of columns) head.append(el('th', differ.includes(name) ? 'differs' : null, name));
    table.append(el('thead'), el('tbody'));
    table.firstChild.append(head);
    for (const [run, i] of runs) table.lastChild.append(newRow(run, i, columns.length));
    box.textContent = '';
    box.append(table);
    box.dataset.key = key;
  }
  const rows = box.querySelectorAll('tbody tr');
  runs.forEach(([run, i], k) => fillRow(rows[k], run, i, columns));
  drawSeriesToggles();
}

function parametersOf(run) {
  return (run.status && run.status.parameters) || {};
}

function newRow(run, i, columns) {
  const row = el('tr', 'run');
  const toggle = el('input');
  toggle.type = 'checkbox';
  toggle.dataset.run = i;
  toggle.onchange = () => { run.shown = toggle.checked; saveView(); schedule(); };
  const swatch = el('span', 'swatch');
  const first = el('td');
  first.append(toggle, swatch);
  const name = el('td', 'name', run.name);
  name.title = (run.paths || []).join('\n') + '\n(click: draw this run over the others)';
  name.onclick = () => highlight(i);
  const stateCell = el('td');
  stateCell.append(el('span', 'state'));
  row.append(first, name, stateCell, el('td', 'readout'));
  for (let c = 0; c < columns; c++) row.append(el('td'));
  return row;
}

function fillRow(row, run, i, columns) {
  const s = run.status || {state: 'waiting', readout: null, message: ''};
  row.className = 'run' + (state.highlight === i ? ' highlighted' : '');
  row.dataset.state = s.state;
  row.querySelector('input').checked = run.shown;
  row.querySelector('.swatch').style.background = runColour(i);
  const badge = row.querySelector('.state');
  badge.className = 'state ' + s.state;
  badge.textContent = stateText(run, s);
  row.querySelector('.readout').textContent = readoutText(run, s);
  const parameters = parametersOf(run), cells = row.children;
  columns.forEach((column, c) => {
    cells[4 + c].textContent = column in parameters ? parameters[column] : '';
  });
}

// A run's colour, as the server hands it (the run chart's among that many runs).
function runColour(i) {
  return state.runColours[i] || '#888888';
}

function highlight(i) {
  state.highlight = state.highlight === i ? null : i;
  saveView();
  scheduleRunsTable();
  schedule();
}

// How long ago the run's logs were written, by the page's clock (the server's, on the
// machine it runs on; the state itself is the server's judgement).
function writtenAgo(s) {
  return s.written_at == null ? null : Date.now() / 1000 - s.written_at;
}

function stateText(run, s) {
  if (s.message) return s.state + ': ' + s.message;
  if (s.state === 'stale') {
    return 'stale: nothing written for ' + duration(writtenAgo(s))
      + ' (stale after ' + duration(s.stale_after) + ')';
  }
  return s.state;
}

function readoutText(run, s) {
  const r = s.readout;
  if (!r) return 'no records yet';
  const parts = ['iteration ' + r.last_iteration + (r.max_iter != null ? ' of ' + r.max_iter : '')];
  if (r.rate) parts.push(r.rate.toPrecision(3) + ' it/s');
  if (r.eta != null && s.state === 'running') parts.push('ETA ' + duration(r.eta));
  if (r.last_wall != null) parts.push('last record ' + wallText(r.last_wall));
  else if (r.elapsed != null) parts.push('last record ' + duration(r.elapsed) + ' into the run');
  const ago = writtenAgo(s);
  if (ago != null) parts.push('written ' + duration(ago) + ' ago');
  return parts.join(' · ');
}

// A log's times are its printed local times, kept as if they were UTC.
function wallText(seconds) {
  return new Date(seconds * 1000).toISOString().slice(0, 19).replace('T', ' ');
}

function duration(seconds) {
  seconds = Math.max(0, Math.round(seconds));
  const d = Math.floor(seconds / 86400), h = Math.floor(seconds / 3600) % 24;
  const m = Math.floor(seconds / 60) % 60, s = seconds % 60;
  return d ? d + ' d ' + h + ' h' : h ? h + ' h ' + m + ' min' : m ? m + ' min ' + s + ' s' : s + ' s';
}

setInterval(() => { if (state.runs.length) scheduleRunsTable(); }, AGE_MS);
