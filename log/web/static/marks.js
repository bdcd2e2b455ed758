// What a panel shows besides uPlot's own curves: its legend (made once), the hover line (the
// curve nearest the mouse, each thing named once), the axes' texts, the faint raw values
// under a smoothed curve and the stage boundaries.
'use strict';

const RAW_ALPHA = 0.22;  // the printed values under a smoothed curve
const LEGEND_CURVES = 12;  // more curves: the legend names the series, the runs table the runs

// The legend, made once per panel: each curve's line and name, or past LEGEND_CURVES each
// series' dash (the runs' colours are the runs table's).
function fillLegend(legend, curves, series, labels, names, dashOf) {
  const entry = (stroke, dash, text) => {
    const item = el('span');
    item.innerHTML = '<svg width="22" height="8"><line x1="0" y1="4" x2="22" y2="4" stroke-width="2"/></svg>';
    const line = item.querySelector('line');
    line.setAttribute('stroke', stroke);
    if (dash.length) line.setAttribute('stroke-dasharray', dash.join(' '));
    item.append(text);
    legend.append(item);
  };
  if (curves.length <= LEGEND_CURVES) {
    curves.forEach((c, ci) => entry(series[ci + 1].stroke, series[ci + 1].dash, names[ci]));
  } else {
    for (const label of labels) {
      entry('#555', dashOf(curves.find((c) => c.name === label)), label);
    }
    legend.append(curves.length + ' curves of ' + new Set(curves.map((c) => c.run)).size
                  + ' runs: colours as in the runs table');
  }
  legend.title = series.slice(1).map((s) => s.label).join('\n');
}

// The hover line: the curve nearest the mouse at the record under it, named once each: its
// run, its series, the iteration and time, the value.
function showHover(p, u) {
  const i = u.cursor.idx;
  p.focus = null;
  if (i == null || !p.curves || u.cursor.left < 0) { p.hover.textContent = ''; return; }
  let nearest = Infinity;
  p.curves.forEach((c, ci) => {
    const v = u.data[ci + 1][i];
    if (v == null) return;
    const distance = Math.abs(u.valToPos(v, 'y') - u.cursor.top);
    if (distance < nearest) { nearest = distance; p.focus = ci; }
  });
  if (p.focus === null) { p.hover.textContent = xText(p, i); return; }
  const c = p.curves[p.focus];
  p.hover.textContent = [state.runs[c.run].name, c.label, xText(p, i),
                         valueText(p, p.focus, i, u.data[p.focus + 1][i])].join(' · ');
}

// An iteration on the axis, short enough to fit its place past a million: 1.25M, 250k.
function iterationText(v) {
  if (v == null) return '';
  const size = Math.abs(v);
  if (size >= 1e6) return +(v / 1e6).toPrecision(4) + 'M';
  if (size >= 1e4) return +(v / 1e3).toPrecision(4) + 'k';
  return String(+v.toPrecision(6));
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

// Under each smoothed curve, the values as printed, faint, as the run chart draws them
// (p.rawDrawn: how many, for the tests). A value the axis cannot show breaks the line. A
// curve of many more points than the plot has pixel columns is drawn by columns, each its first,
// lowest, highest and last value, so that it costs its width, not its records, and no
// extreme is lost.
function drawRaw(u, p) {
  p.rawDrawn = 0;
  if (!p.curves) return;
  const ctx = u.ctx, {left, top, width, height} = u.bbox;
  const {min, max} = u.scales.x;
  ctx.save();
  ctx.beginPath();
  ctx.rect(left, top, width, height);
  ctx.clip();
  ctx.lineWidth = devicePixelRatio;
  ctx.globalAlpha = RAW_ALPHA;
  p.curves.forEach((c, ci) => {
    if (!c.smoothed) return;
    ctx.strokeStyle = u.series[ci + 1].stroke(u, ci + 1);
    ctx.beginPath();
    let column = null, first, low, high, last;
    const flush = (open) => {
      if (column === null) return;
      if (open) ctx.lineTo(column, first); else ctx.moveTo(column, first);
      ctx.lineTo(column, low);
      ctx.lineTo(column, high);
      ctx.lineTo(column, last);
    };
    let open = false, before = null;  // before: the last point left of the view
    if (c.x.length <= 4 * width) {  // a few points a column: each drawn as it is
      for (let i = 0; i < c.x.length; i++) {
        const v = drawable(c.raw[i], p.logy);
        if (v === null) { open = false; continue; }
        const x = u.valToPos(c.x[i], 'x', true), y = u.valToPos(v, 'y', true);
        if (open) ctx.lineTo(x, y); else ctx.moveTo(x, y);
        open = true;
      }
      ctx.stroke();
      p.rawDrawn++;
      return;
    }
    for (let i = 0; i < c.x.length; i++) {
      const v = drawable(c.raw[i], p.logy);
      if (v === null) { flush(open); open = false; column = null; continue; }
      if (c.x[i] < min) { before = i; continue; }
      const x = Math.round(u.valToPos(c.x[i], 'x', true)), y = u.valToPos(v, 'y', true);
      if (before !== null && column === null && !open) {  // the line comes in from the left
        ctx.moveTo(u.valToPos(c.x[before], 'x', true), u.valToPos(drawable(c.raw[before], p.logy), 'y', true));
        open = true;
        before = null;
      }
      if (x !== column) {
        flush(open);
        open = open || column !== null;
        column = x;
        first = low = high = last = y;
      } else {
        low = Math.min(low, y);
        high = Math.max(high, y);
        last = y;
      }
      if (c.x[i] > max) break;  // one point past the view, for the line to leave it
    }
    flush(open);
    ctx.stroke();
    p.rawDrawn++;
  });
  ctx.restore();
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

function xText(p, i) {
  if (p.meta.iters[i] === undefined) return '--';
  const text = 'iteration ' + p.meta.iters[i] + ' · ' + (p.meta.seconds[i] / 3600).toFixed(3) + ' h';
  return state.x === 'wall' ? text + ' · ' + wallText(p.plot.data[0][i]) : text;
}

function valueText(p, ci, i, shown) {
  const raw = p.meta.raw[ci][i];
  if (raw === undefined) return '--';
  const text = raw === null ? 'nan' : String(raw);
  return state.smooth > 0 && shown != null ? text + ' (smoothed ' + shown.toPrecision(6) + ')' : text;
}
