// The live page of --serve, started: rules.js (the chart's rules), stream.js (the state and
// the event stream), url.js (the view in the link), runs.js (the runs table), controls.js
// (the header), marks.js and panels.js (the drawing) are loaded first. The link's view is
// taken before the stream starts, so that the first drawing is already the one it names.
'use strict';

Object.assign(state, readView(location.hash));
window.trendchart = {state, since};
setUpControls();
connect();
