// What the page-driving road scripts share: setting the page's inputs, clicking, waiting
// generously for what the page then shows (the machine may be loaded, every core busy),
// probing the client beside the page, and running the road window.E2E names once the page
// has attached to the bridge. RoadKit(firstProbeId) gives one script its own kit.
window.RoadKit = function (firstProbeId) {
  'use strict';
  window.addEventListener('error', function (e) { console.log('page error ' + e.message + ' ' + e.filename + ':' + e.lineno); });
  var kit = { steps: [], kLimitMs: 150000 };
  var probes = {};
  var probeId = firstProbeId;

  kit.$ = function (id) { return document.getElementById(id); };
  kit.text = function (id) { return kit.$(id).textContent; };
  kit.click = function (id) { kit.$(id).click(); };
  kit.set = function (id, v) {
    var e = kit.$(id);
    if (e.type === 'checkbox') e.checked = v; else e.value = v;
    e.dispatchEvent(new Event('input'));
    e.dispatchEvent(new Event('change'));
  };
  kit.sleep = function (ms) { return new Promise(function (r) { setTimeout(r, ms); }); };
  // Waits until check() gives a true value, or a promise of one. what may be a function, for
  // the state at the end.
  kit.until = function (what, check, limitMs) {
    var end = Date.now() + (limitMs || kit.kLimitMs);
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
  };
  kit.ok = function (what, good, detail) {
    kit.steps.push({ what: what, ok: !!good, detail: detail === undefined ? '' : String(detail) });
  };
  // Waits for the element's text to contain the words and records the step.
  kit.shows = function (id, words, limitMs) {
    return kit.until('"' + words + '" in #' + id + ' (it shows "' + kit.text(id) + '")', function () {
      return kit.text(id).indexOf(words) >= 0;
    }, limitMs).then(function () { kit.ok('#' + id + ' shows "' + words + '"', true, kit.text(id)); });
  };
  kit.clickShows = function (button, id, words, limitMs) {
    kit.$(id).textContent = '';
    kit.click(button);
    return kit.shows(id, words, limitMs);
  };
  // A synchronous call of the client's own, answered beside the page.
  kit.probe = function (method, params) {
    return new Promise(function (resolve, reject) {
      var id = probeId++;
      probes[id] = resolve;
      setTimeout(function () {
        if (probes[id]) { delete probes[id]; reject(new Error('no answer to ' + method)); }
      }, kit.kLimitMs);
      window.nativeBridge.request(JSON.stringify({ method: method, params: params || {}, id: id, async: false }));
    });
  };
  // Once the page has attached to the bridge (its handler keeps running, the probes' answers
  // stay here, onEvent sees every event first), runs roads[E2E.road] and then post().
  kit.run = function (roads, post, onEvent) {
    kit.until('the page to attach to the bridge', function () {
      return window.nativeBridge && window.nativeBridge.onmessage && kit.text('log').indexOf('bridge ready') >= 0 &&
             kit.$('channel').options.length > 0;
    }).then(function () {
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
        if (onEvent && msg && typeof msg.event === 'string') onEvent(msg);
        page(t);
      };
      var road = roads[window.E2E.road];
      if (!road) throw new Error('no road ' + window.E2E.road);
      return road();
    }).then(function () { kit.ok('road ' + window.E2E.road + ' done', true); },
            function (e) { kit.ok('road ' + window.E2E.road, false, e.message); })
      .then(post);
  };
  return kit;
};
