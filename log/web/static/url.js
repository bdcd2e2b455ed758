// The page's view in its link, after the '#' (which never reaches the server): the runs
// shown, the series filter and the series hidden, smoothing, the x axis and its zoom, the y
// range (robust or full, and each panel's as dragged), panels, stages, log losses and the
// run highlighted. Read once at load, and written in place (no history entry) whenever the
// view changes: a reload or a shared link shows the same view. Runs and series go by name, which a link keeps; their order may change.
'use strict';

const AXES = ['iteration', 'hours', 'wall'];

function readView(hash) {
  const q = new URLSearchParams(hash.replace(/^#/, ''));
  const view = {};
  const weight = q.has('smooth') ? Number(q.get('smooth')) : NaN;
  if (weight >= 0 && weight < 1) view.smooth = weight;
  if (AXES.includes(q.get('x'))) view.x = q.get('x');
  if (q.get('y') === 'full') view.full = true;
  if (q.get('panels') === 'series') view.panels = 'series';
  if (q.get('stages') === 'overlay') view.placement = 'overlay';
  if (q.get('logy') === '1') view.logy = true;
  if (q.has('filter')) view.filter = q.get('filter');
  if (q.has('run')) view.linkRuns = q.getAll('run');
  if (q.has('hide')) view.hiddenSeries = new Set(q.getAll('hide'));
  if (q.has('highlight')) view.highlightName = q.get('highlight');
  view.ylims = {};
  for (const item of q.getAll('ylim')) {  // PANEL:LOW:HIGH, the panel's key holding ':' too
    const parts = item.split(':'), high = Number(parts.pop()), low = Number(parts.pop());
    if (parts.length && Number.isFinite(low) && Number.isFinite(high) && low < high) {
      view.ylims[parts.join(':')] = [low, high];
    }
  }
  const zoom = (q.get('zoom') || '').split(',').map(Number);
  if (zoom.length === 2 && zoom.every(Number.isFinite) && zoom[0] < zoom[1]) {
    view.view = {min: zoom[0], max: zoom[1]};
  }
  return view;
}

function viewHash() {
  const q = new URLSearchParams();
  if (state.smooth !== null) q.set('smooth', String(state.smooth));
  if (state.x !== 'iteration') q.set('x', state.x);
  if (state.full) q.set('y', 'full');
  if (state.panels !== 'kind') q.set('panels', state.panels);
  if (state.placement !== 'after') q.set('stages', state.placement);
  if (state.logy) q.set('logy', '1');
  if (state.filter) q.set('filter', state.filter);
  const runs = state.runs.filter((run) => run);
  if (runs.some((run) => !run.shown)) {
    for (const run of runs) if (run.shown) q.append('run', run.name);
  }
  for (const label of state.hiddenSeries) q.append('hide', label);
  const lit = state.highlight !== null && state.runs[state.highlight];
  if (lit) q.set('highlight', lit.name);
  if (state.view) q.set('zoom', state.view.min + ',' + state.view.max);
  for (const [key, [low, high]] of Object.entries(state.ylims)) {
    q.append('ylim', key + ':' + low + ':' + high);
  }
  return '#' + q.toString();
}

function saveView() {
  const hash = viewHash();
  if (hash !== location.hash && !(hash === '#' && !location.hash)) {
    history.replaceState(null, '', hash === '#' ? location.pathname + location.search : hash);
  }
}
