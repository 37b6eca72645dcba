// Drives the demo device's page through one window that changes its source: live video,
// a recording, a local file. window.E2E names the road and the local file; the digests of
// the window's pictures before and after each change and after "Stop" are posted to
// /results with the outcome of every step, for the test to tell which stream they are from.
(function () {
  'use strict';
  window.addEventListener('error', function (e) { console.log('page error ' + e.message + ' ' + e.filename + ':' + e.lineno); });
  var steps = [];
  var pictures = {};  // name -> list of digests of window 0's pictures
  var probeId = 2000000;
  var probes = {};

  function $(id) { return document.getElementById(id); }
  function text(id) { return $(id).textContent; }
  function click(id) { $(id).click(); }
  function set(id, v) {
    var e = $(id);
    e.value = v;
    e.dispatchEvent(new Event('input'));
    e.dispatchEvent(new Event('change'));
  }
  function sleep(ms) { return new Promise(function (r) { setTimeout(r, ms); }); }
  // Waits, generously, until check() gives a true value or a promise of one.
  function until(what, check, limitMs) {
    var end = Date.now() + (limitMs || 150000);
    return new Promise(function (resolve, reject) {
      (function poll() {
        Promise.resolve().then(check).catch(function () { return false; }).then(function (v) {
          if (v) { resolve(v); return; }
          if (Date.now() > end) {
            reject(new Error('timed out waiting for ' + (typeof what === 'function' ? what() : what)));
            return;
          }
          setTimeout(poll, 100);
        });
      })();
    });
  }
  function ok(what, good, detail) {
    steps.push({ what: what, ok: !!good, detail: detail === undefined ? '' : String(detail) });
  }
  function clickShows(button, id, words) {
    $(id).textContent = '';
    click(button);
    return until(function () { return '"' + words + '" in #' + id + ' (it shows "' + text(id) + '")'; }, function () {
      return text(id).indexOf(words) >= 0;
    }).then(function () { ok('#' + id + ' shows "' + words + '"', true, text(id)); });
  }
  function probe(method, params) {
    return new Promise(function (resolve, reject) {
      var id = probeId++;
      probes[id] = resolve;
      setTimeout(function () {
        if (probes[id]) { delete probes[id]; reject(new Error('no answer to ' + method)); }
      }, 150000);
      window.nativeBridge.request(JSON.stringify({ method: method, params: params || {}, id: id, async: false }));
    });
  }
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
      }).then(function () { seen.push(last.frame); kept.push(last.frame); return next(); });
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
    return login().then(function () { return clickShows('layout1', 'liveMsg', '1 windows'); })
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

  until('the page to attach to the bridge', function () {
    return window.nativeBridge && window.nativeBridge.onmessage && text('log').indexOf('bridge ready') >= 0 &&
           $('channel').options.length > 0;
  }, 150000).then(function () {
    var page = window.nativeBridge.onmessage;
    window.nativeBridge.onmessage = function (t) {
      var msg = null;
      try { msg = JSON.parse(t); } catch (e) {}
      if (msg && msg.id !== undefined && probes[msg.id]) {
        var done = probes[msg.id];
        delete probes[msg.id];
        done(msg.result);
        return;
      }
      page(t);
    };
    var chosen = roads[E2E.road];
    if (!chosen) throw new Error('no road ' + E2E.road);
    return chosen();
  }).then(function () { ok('road ' + E2E.road + ' done', true); }, function (e) { ok('road ' + E2E.road, false, e.message); })
    .then(post);
})();
