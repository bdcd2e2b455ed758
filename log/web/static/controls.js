// The page's header: the series' boxes, the filter box and the switches (x, stages, panels,
// smoothing, log y, y range) that set the state; each change is kept in the link.
'use strict';

// The series filter: a regular expression searched in each series' label, case ignored;
// text that is no regular expression (an unclosed '(') is looked for as it is.
function seriesMatcher(text) {
  if (!text) return () => true;
  let pattern = null;
  try {
    pattern = new RegExp(text, 'i');
  } catch (e) {
    const lower = text.toLowerCase();
    return (label) => label.toLowerCase().includes(lower);
  }
  return (label) => pattern.test(label);
}

let matches = seriesMatcher('');

// Is the series shown: its box ticked and its label matched by the filter?
const seriesShown = (label) => !state.hiddenSeries.has(label) && matches(label);

function drawSeriesToggles() {
  const labels = [];
  for (const run of state.runs) {
    if (!run) continue;
    for (const label of Object.keys(run.series)) if (!labels.includes(label)) labels.push(label);
  }
  const box = document.getElementById('series');
  if (box.dataset.labels !== labels.join('\n')) {
    box.dataset.labels = labels.join('\n');
    box.textContent = '';
    for (const label of labels) {
      const toggle = el('input');
      toggle.type = 'checkbox';
      toggle.checked = !state.hiddenSeries.has(label);
      toggle.dataset.series = label;
      toggle.onchange = () => {
        if (toggle.checked) state.hiddenSeries.delete(label); else state.hiddenSeries.add(label);
        saveView();
        schedule();
      };
      const item = el('label');
      item.append(toggle, ' ' + label);
      box.append(item);
    }
  }
  for (const toggle of box.querySelectorAll('input')) {
    toggle.parentNode.classList.toggle('filtered', !matches(toggle.dataset.series));
  }
}

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text != null) e.textContent = text;
  return e;
}

// A switch's change: the state set, the link and the drawing made to follow.
function changed(set) {
  return (e) => { set(e.target); saveView(); schedule(); };
}

function setUpControls() {
  for (const radio of document.querySelectorAll('input[name=x]')) {
    radio.onchange = changed((r) => { state.x = r.value; state.view = null; });
  }
  for (const radio of document.querySelectorAll('input[name=stages]')) {
    radio.onchange = changed((r) => { state.placement = r.value; state.view = null; });
  }
  for (const radio of document.querySelectorAll('input[name=panels]')) {
    radio.onchange = changed((r) => { state.panels = r.value; });
  }
  document.getElementById('smooth').oninput = changed((slider) => {
    state.smooth = Number(slider.value);
    document.getElementById('smooth-value').textContent = slider.value;
  });
  document.getElementById('logy').onchange = changed((box) => { state.logy = box.checked; });
  document.getElementById('y-range').onclick = changed((button) => {
    state.full = !state.full;
    button.textContent = state.full ? 'robust' : 'full';
  });
  document.getElementById('filter').oninput = changed((box) => {
    state.filter = box.value;
    matches = seriesMatcher(state.filter);
    drawSeriesToggles();
  });
  window.addEventListener('resize', () => schedule());
  // The panels share what the header leaves of the window: its growing moves them.
  new ResizeObserver(() => schedule()).observe(document.querySelector('header'));
  showControls();
}

// The switches made to show the state (as the link set it).
function showControls() {
  const check = (selector) => { const e = document.querySelector(selector); if (e) e.checked = true; };
  check('input[name=x][value=' + state.x + ']');
  check('input[name=stages][value=' + state.placement + ']');
  check('input[name=panels][value=' + state.panels + ']');
  if (state.smooth !== null) {
    document.getElementById('smooth').value = state.smooth;
    document.getElementById('smooth-value').textContent = String(state.smooth);
  }
  document.getElementById('logy').checked = state.logy;
  document.getElementById('y-range').textContent = state.full ? 'robust' : 'full';
  document.getElementById('filter').value = state.filter;
  matches = seriesMatcher(state.filter);
}
