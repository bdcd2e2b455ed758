// The live page of --serve, started: rules.js (the chart's rules), stream.js (the state and
// the event stream), controls.js (the header) and panels.js (the drawing) are loaded first.
'use strict';

window.trendchart = {state, since};
setUpControls();
connect();
