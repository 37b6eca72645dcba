// Drives the demo device's page for live_client_bench: the page loaded; logged in with one
// window and nothing playing; Camera 3 live in that window. Each phase is posted to /results
// as it starts ({phase, ...}) and then lasts E2E.phaseMs with the page left alone (no polling
// meanwhile); the last post ({phase: "done", steps}) tells how the steps went.
(function () {
  'use strict';
  var kit = RoadKit(1000000);
  var $ = kit.$, set = kit.set, click = kit.click, clickShows = kit.clickShows, shows = kit.shows;

  var events = {};  // the events the page received in the phase before, by name
  function mark(phase, extra) {
    var note = { phase: phase, eventsBefore: events };
    events = {};
    Object.keys(extra || {}).forEach(function (k) { note[k] = extra[k]; });
    window.RoadKit.postResults(note);
  }
  function phase(name, extra) {
    return function () {
      mark(name, extra ? extra() : {});
      return kit.sleep(window.E2E.phaseMs);
    };
  }
  function gridSize() {
    var r = $('grid').getBoundingClientRect();
    return { window: Math.round(r.width) + 'x' + Math.round(r.height) };
  }

  var roads = {
    bench: function () {
      return Promise.resolve()
        .then(phase('loaded'))
        .then(function () {
          set('user', 'admin');
          set('password', 'admin123');
          set('port', '37777');
          return clickShows('login', 'loginMsg', 'Logged in');
        })
        .then(function () { return clickShows('layout1', 'liveMsg', '1 window'); })
        .then(phase('idle', gridSize))
        .then(function () {
          click('win0');
          set('channel', '2');
          set('stream', 'Main');
          return clickShows('live', 'liveMsg', 'Window 0: live Camera 3');
        })
        .then(phase('live', gridSize))
        .then(function () { return clickShows('stop', 'liveMsg', 'Window 0 stopped'); });
    }
  };
  kit.run(roads, function () { mark('done', { steps: kit.steps }); },
          function (msg) { events[msg.event] = (events[msg.event] || 0) + 1; });
})();
