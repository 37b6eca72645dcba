// Drives the demo device's page through one window that changes its source: live video,
// a recording, a local file. window.E2E names the road and the local file; the digests of
// the window's pictures before and after each change and after "Stop" are posted to
// /results with the outcome of every step, for the test to tell which stream they are from.
(function () {
  'use strict';
  var kit = RoadKit(2000000);
  var $ = kit.$, text = kit.text, click = kit.click, set = kit.set, sleep = kit.sleep, until = kit.until,
      ok = kit.ok, clickShows = kit.clickShows, probe = kit.probe;
  var steps = kit.steps;
  var pictures = {};  // name -> list of digests of window 0's pictures

  function look() { return probe('probeWindow', { winID: 0 }); }

  function login() {
    set('user', 'admin');
    set('password', 'admin123');
    set('port', '37777');
    return clickShows('login', 'loginMsg', 'Logged in');
  }
  function live() {
    click('win0');
    set('channel', '0');
    set('stream', 'Main');
    return clickShows('live', 'liveMsg', 'Window 0: live Camera 1');
  }
  function recording() {
    click('win0');
    set('day', '2024-05-01');
    set('pbChannel', '0');
    $('pbMsg').textContent = '';
    click('search');
    return until('the recordings of camera 1', function () { return $('recordings').rows.length > 0; })
      .then(function () { $('rec0').click(); return clickShows('play', 'pbMsg', 'Window 0: playing'); });
  }
  function local() {
    click('win0');
    set('localPath', E2E.local);
    return clickShows('playLocal', 'localMsg', 'Window 0: playing ' + E2E.local);
  }
  var starts = { live: live, recording: recording, local: local };

  // Waits for a picture other than the ones listed, then keeps `count` pictures of the
  // window, each a new one, under the name.
  function keep(name, count, besides) {
    var seen = (besides || []).slice(), kept = [];
    pictures[name] = kept;
    function next() {
      if (kept.length === count) return Promise.resolve();
      var last = null;
      return until(function () { return 'picture ' + (kept.length + 1) + ' of "' + name + '": ' + JSON.stringify(last); }, function () {
        return look().then(function (p) { last = p; return p && p.frame && seen.indexOf(p.frame) < 0; });
      }).then(function () { seen.push(last.frame); kept.push(last.frame + ' ' + last.frameSize); return next(); });
    }
    return next().then(function () { ok('window 0 showed ' + count + ' pictures for "' + name + '"', true, kept.join(' ')); });
  }
  function dark(what) {
    return look().then(function (p) {
      ok('window 0 is empty ' + what, p && p.coloured === 0 && !p.frame, JSON.stringify(p));
    });
  }

  // From one source to the other in window 0, then "Stop".
  function road(from, to) {
    return login().then(function () { return clickShows('layout1', 'liveMsg', '1 window'); })
      .then(starts[from])
      .then(function () { return keep('before', 3); })
      .then(starts[to])
      .then(function () { return keep('after', 8, pictures.before); })
      .then(function () { return clickShows('stop', 'liveMsg', 'Window 0 stopped'); })
      .then(function () { return dark('after "Stop"'); })
      .then(function () { return sleep(1500); })
      .then(function () { return dark('a moment later'); })
      .then(function () { return clickShows('stop', 'liveMsg', 'Window 0 was not playing'); });
  }
  var roads = {
    'live-recording': function () { return road('live', 'recording'); },
    'recording-live': function () { return road('recording', 'live'); },
    'local-recording': function () { return road('local', 'recording'); }
  };

  function post() {
    var request = new XMLHttpRequest();
    request.open('POST', '/results');
    request.setRequestHeader('Content-Type', 'application/json');
    request.send(JSON.stringify({ road: E2E.road, steps: steps, pictures: pictures, log: text('log').slice(-4000) }));
  }

  kit.run(roads, post);
})();
