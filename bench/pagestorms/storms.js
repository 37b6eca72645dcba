// Drives storms through the demo device's page in the real Brevix and measures, during each,
// the longest wait of a synchronous page call (a cheap client method called again as soon as
// it answers). window.STORMS = {rounds, reloads, channels, save, recording,
// storms, soakSeconds}. The outcome is
// posted to /results; with "exitWith" the last storm leaves a conversion running for the
// runner to time the exit.
(function () {
  'use strict';
  var cfg = window.STORMS;
  var results = { storms: {}, log: [] };
  var nextId = 5000000;
  var waiting = {};
  var events = {};

  function $(id) { return document.getElementById(id); }
  function sleep(ms) { return new Promise(function (r) { setTimeout(r, ms); }); }
  function log(text) { results.log.push(text); }
  function call(method, params, async) {
    return new Promise(function (resolve) {
      var id = nextId++;
      waiting[id] = resolve;
      window.nativeBridge.request(JSON.stringify({ method: method, params: params || {}, id: id, async: !!async }));
    });
  }
  function hook(then) {
    var b = window.nativeBridge;
    if (!b || !b.onmessage) { setTimeout(function () { hook(then); }, 100); return; }
    var page = b.onmessage;
    b.onmessage = function (text) {
      var msg = null;
      try { msg = JSON.parse(text); } catch (e) {}
      if (msg && typeof msg.event === 'string') events[msg.event] = (events[msg.event] || 0) + 1;
      if (msg && waiting[msg.id]) {
        var done = waiting[msg.id];
        delete waiting[msg.id];
        done(msg.result);
        return;
      }
      page(text);
    };
    then();
  }

  // The pinger: one synchronous call at a time, the longest wait kept.
  var worst = 0, pinging = false, lastPing = Promise.resolve();
  function ping() {
    if (!pinging) return;
    var t = performance.now();
    lastPing = call('getAppArgs').then(function () {
      worst = Math.max(worst, performance.now() - t);
      setTimeout(ping, 10);
    });
  }
  function measure(name, body) {
    worst = 0;
    pinging = true;
    ping();
    var t0 = performance.now();
    return body().then(function (extra) {
      pinging = false;
      return lastPing.then(function () {
        var r = { worstSyncCallMs: Math.round(worst), totalMs: Math.round(performance.now() - t0) };
        if (extra) Object.keys(extra).forEach(function (k) { r[k] = extra[k]; });
        results.storms[name] = r;
        log(name + ' ' + JSON.stringify(r));
      });
    });
  }

  function layout(n) {
    $('liveMsg').textContent = '';
    $('layout' + n).click();
    return new Promise(function (resolve) {
      (function poll() {
        var words = n === 1 ? '1 window' : n + ' windows';
        if ($('liveMsg').textContent.indexOf(words) >= 0 || $('liveMsg').className.indexOf('bad') >= 0) resolve();
        else setTimeout(poll, 20);
      })();
    });
  }
  function live(w) {
    return call('setRealStreamSource', { winID: w, channel: w % cfg.channels, streamType: 'Main' }).then(function () {
      return call('startPlayer', { winID: w });
    });
  }
  function liveAll(n) {
    var p = Promise.resolve();
    for (var w = 0; w < n; ++w) p = p.then(live.bind(null, w));
    return p;
  }
  function login() {
    return call('LoginDevice', { ip: '127.0.0.1', port: 37777, userName: 'admin', password: 'admin123', loginSpacCap: 0 });
  }
  function timed(method, params) {
    var t = performance.now();
    return call(method, params).then(function () { return Math.round(performance.now() - t); });
  }
  // A timed logout; each one answered is told to the runner at once, so that a crash later
  // does not lose it.
  function logout(storm) {
    return timed('LogoutDevice').then(function (ms) {
      fetch('/logged-out?storm=' + storm + '&ms=' + ms).catch(function () {});
      return ms;
    });
  }
  function conversion(name) {
    var r = cfg.recording;
    var item = { channel: r.channel, startTime: r.startTime, endTime: r.endTime, filePath: r.filePath,
                 length: r.length, SaveName: name };
    return call('download', { type: 0, fileInfoList: [item], savePath: cfg.save }).then(function (token) {
      log('conversion ' + name + ' token ' + token);
      return sleep(1500);  // under way: the player holds data
    });
  }
  var sizes = [1, 4, 9, 16];

  function layoutStorm() {
    var p = Promise.resolve();
    for (var i = 0; i < cfg.rounds; ++i) {
      (function (n) { p = p.then(function () { return layout(n); }).then(function () { return liveAll(n); }); })(sizes[i % 4]);
    }
    return p;
  }
  function overlayStorm() {
    var p = layout(4).then(function () { return liveAll(4); });
    for (var i = 0; i < cfg.rounds; ++i) {
      (function (i) {
        p = p.then(function () {
          var enable = i % 2 === 0;
          var config = { TraceRule: { Enable: enable }, BoardRule: { Enable: enable } };
          // The layout changes while the overlay call is on its way.
          var overlay = call('setAIConfig', { winID: i % 4, type: 'ivs', config: config });
          return Promise.all([overlay, layout(i % 2 ? 4 : 9)]).then(function () { return liveAll(4); });
        });
      })(i);
    }
    return p;
  }
  // Every camera and channel 0's sub-stream, set and started asynchronously as a page does.
  function liveAsync(w) {
    var sub = w % (cfg.channels + 1) === cfg.channels;
    var source = { winID: w, channel: sub ? 0 : w % (cfg.channels + 1), streamType: sub ? 'Extra1' : 'Main' };
    return call('setRealStreamSource', source, true).then(function () {
      return call('startPlayer', { winID: w }, true);
    });
  }
  function streamingLogout() {
    // Logout while 16 windows stream: every stream of the device ends under the page.
    var logouts = [], started = [];
    var p = layout(16);
    for (var i = 0; i < Math.max(2, cfg.rounds / 4); ++i) {
      p = p.then(function () {
        var starts = [];
        for (var w = 0; w < 16; ++w) starts.push(liveAsync(w));
        return Promise.all(starts);
      }).then(function (answers) {
        started.push(answers.filter(function (ok) { return ok === true; }).length);
        return sleep(2500);
      }).then(function () { return logout('streamingLogout'); })
        .then(function (ms) { logouts.push(ms); return login(); });
    }
    return p.then(function () { return { logoutMs: logouts, windowsStarted: started }; });
  }
  function seekStorm() {
    var r = cfg.recording;
    var info = { Channel: r.channel, VideoStream: 'Main', StartTime: r.startTime, EndTime: r.endTime };
    var logouts = [];
    var p = layout(4);
    for (var i = 0; i < Math.max(2, cfg.rounds / 4); ++i) {
      p = p.then(function () { return call('setVodStreamSource', { winID: 0, fileInfo: info }); })
        .then(function () { return call('startPlayer', { winID: 0 }); })
        .then(function () {
          var seeks = [];
          for (var s = 0; s < 10; ++s)
            seeks.push(call('seekByTime', { winID: 0, year: 2024, month: 5, day: 1, hour: 8, minute: 0, second: s * 5 }, true));
          return logout('seeks').then(function (ms) { logouts.push(ms); return Promise.all(seeks); });
        })
        .then(login);
    }
    return p.then(function () { return { logoutMs: logouts }; });
  }
  function conversionLogout() {
    return layout(16).then(function () { return liveAll(16); })
      .then(function () { return conversion('logout.mp4'); })
      .then(function () { return logout('conversionLogout'); })
      .then(function (ms) { return login().then(function () { return { logoutMs: ms }; }); });
  }

  function soak() {
    // Sixteen windows stream for cfg.soakSeconds while the runner samples Brevix's memory.
    return layout(16).then(function () { return liveAll(16); })
      .then(function () { return sleep(cfg.soakSeconds * 1000); })
      .then(function () { return timed('LogoutDevice'); })
      .then(function (ms) { return login().then(function () { return { logoutMs: ms }; }); });
  }

  function post() {
    results.events = events;
    var request = new XMLHttpRequest();
    request.open('POST', '/results');
    request.setRequestHeader('Content-Type', 'application/json');
    request.send(JSON.stringify(results));
  }

  // Page reloads while four windows stream: each new page's first call must be answered.
  // The count lives in the session storage, across the reloads.
  function reloadRound() {
    var state = JSON.parse(sessionStorage.getItem('storms') || '{"loads": 0, "lost": 0, "log": []}');
    if (state.loads >= cfg.reloads) {
      results.storms.reloads = { reloads: state.loads, unanswered: state.lost };
      results.log = results.log.concat(state.log);
      sessionStorage.removeItem('storms');
      return false;
    }
    var answered = false;
    var t0 = performance.now();
    function next() {
      state.loads += 1;
      sessionStorage.setItem('storms', JSON.stringify(state));
      location.reload();
    }
    setTimeout(function () {
      if (answered) return;
      state.lost += 1;
      state.log.push('load ' + state.loads + ': no answer to the first call');
      next();
    }, 20000);
    login().then(function () {
      answered = true;
      if (performance.now() - t0 > 2000) state.log.push('load ' + state.loads + ': first answer after ' + Math.round(performance.now() - t0) + ' ms');
      return layout(4).then(function () { return liveAll(4); });
    }).then(function () { return sleep(200 + 100 * (state.loads % 5)); }).then(next);
    return true;
  }

  hook(function () {
    var only = cfg.storms;
    function want(name) { return !only || only.indexOf(name) >= 0; }
    if (cfg.reloads > 0 && want('reloads') && reloadRound()) return;
    var p = login().then(function (code) { log('login ' + code); });
    if (want('layouts')) p = p.then(function () { return measure('layouts', layoutStorm); });
    if (want('overlays')) p = p.then(function () { return measure('overlays', overlayStorm); });
    if (want('streamingLogout')) p = p.then(function () { return measure('streamingLogout', streamingLogout); });
    if (want('seeks')) p = p.then(function () { return measure('seeks', seekStorm); });
    if (want('conversionLogout')) p = p.then(function () { return measure('conversionLogout', conversionLogout); });
    // Only when named.
    if (only && only.indexOf('soak') >= 0) p = p.then(function () { return measure('soak', soak); });
    // Left running for the runner's exit.
    p = p.then(function () { return layout(16); }).then(function () { return liveAll(16); })
      .then(function () { return conversion('exit.mp4'); });
    p.then(post, function (e) { log('failed: ' + e); post(); });
  });
})();
