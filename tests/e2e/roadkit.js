// What the page-driving road scripts share: setting the page's inputs, clicking, waiting
// generously for what the page then shows (the machine may be loaded, every core busy),
// probing the client beside the page, and running the road window.E2E names once the page
// has attached to the bridge. RoadKit(firstProbeId) gives one script its own kit. The test
// pages of their own use RoadKit.login, RoadKit.postResults and RoadKit.sequence.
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

// The demo device's login request (port 37777, password "admin123" unless given).
window.RoadKit.login = function (port, password) {
  'use strict';
  return { method: 'LoginDevice', params: { ip: '127.0.0.1', port: port || 37777, userName: 'admin',
                                            password: password || 'admin123', loginSpacCap: 0 } };
};

// Posts the texts back to the server of the page, as the tests read them.
window.RoadKit.postResults = function (texts) {
  'use strict';
  var request = new XMLHttpRequest();
  request.open('POST', '/results');
  request.setRequestHeader('Content-Type', 'application/json');
  request.send(JSON.stringify(texts));
};

// Sends the requests ({method, params}) one at a time, request i with id i + 1, each once the
// one before has its reply, and posts every text received, in order, after the last reply.
// options (all optional):
//   onText(reply): sees every text first, parsed (null when it is no JSON);
//   wait(request): true holds the request back; asked again at every text;
//   beforeSend(request): runs each time the request goes.
// A request with retry: true whose result is not true is asked again 100 ms later, up to 100
// tries over the whole sequence (a seek while the stream is reopening, say).
window.RoadKit.sequence = function (requests, options) {
  'use strict';
  options = options || {};
  var texts = [];
  var next = 0;
  var tries = 0;
  var waiting = false;
  function send() {
    if (next === requests.length) { window.RoadKit.postResults(texts); return; }
    var r = requests[next];
    if (options.wait && options.wait(r)) { waiting = true; return; }
    if (options.beforeSend) options.beforeSend(r);
    window.nativeBridge.request(JSON.stringify({ method: r.method, params: r.params, id: next + 1 }));
  }
  window.nativeBridge.onmessage = function (text) {
    texts.push(text);
    var reply = null;
    try { reply = JSON.parse(text); } catch (e) {}
    if (options.onText) options.onText(reply);
    if (waiting) {
      if (!options.wait(requests[next])) { waiting = false; send(); }
      return;
    }
    if (!reply || reply.id !== next + 1) return;
    if (requests[next].retry && reply.result !== true && ++tries < 100) {
      setTimeout(send, 100);
      return;
    }
    ++next;
    send();
  };
  send();
};
