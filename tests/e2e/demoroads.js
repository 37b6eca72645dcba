// Drives the demo device's page road by road the way a user would: it sets the
// page's inputs, clicks its buttons and waits for what the page then shows.
// window.E2E names the road and the folders; the outcome of every step, the
// events in the order they came and the page's messages are posted to /results.
(function () {
  'use strict';
  var kit = RoadKit(1000000);
  var $ = kit.$, text = kit.text, click = kit.click, set = kit.set, sleep = kit.sleep, until = kit.until,
      ok = kit.ok, shows = kit.shows, clickShows = kit.clickShows, probe = kit.probe, kLimitMs = kit.kLimitMs;
  var steps = kit.steps;
  var events = [];
  var pictures = {};  // digests of window pictures, by name, for the test to compare
  var figures = {};   // measured figures, by name, for the test's output

  function eventCount(name) { return events.filter(function (e) { return e.event === name; }).length; }
  function lastEvent(name) {
    for (var i = events.length - 1; i >= 0; --i) if (events[i].event === name) return events[i].params;
    return null;
  }
  // The window shows a moving picture: mostly not black, and a different one a moment later.
  function windowMoves(winID) {
    var first = null, later = null;
    function look() { return probe('probeWindow', { winID: winID }); }
    return until(function () { return 'a picture in window ' + winID + ': ' + JSON.stringify(first); }, function () {
      return look().then(function (p) { first = p; return p && p.coloured > 20; });
    }).then(function () {
      return until(function () { return 'window ' + winID + ' to move: ' + JSON.stringify(later); }, function () {
        return look().then(function (p) { later = p; return p && p.coloured > 20 && p.digest !== first.digest; });
      });
    }).then(function () { ok('window ' + winID + ' shows a moving picture', true, JSON.stringify(later)); });
  }
  function windowDark(winID) {
    return probe('probeWindow', { winID: winID }).then(function (p) {
      ok('window ' + winID + ' is dark', p && p.coloured === 0, JSON.stringify(p));
    });
  }
  // The part in view first; the video windows follow the page as it scrolls.
  function screenshot(name, part) {
    if (part) $(part).scrollIntoView();
    return sleep(500).then(function () { return probe('probeScreenshot', { name: name }); })
      .then(function (saved) { ok('screenshot ' + name, saved === true); });
  }
  function login(user, password, port) {
    set('user', user || 'admin');
    set('password', password || 'admin123');
    set('port', String(port || 37777));
    return clickShows('login', 'loginMsg', 'Logged in').then(function () { return shows('state', 'logged in as'); });
  }
  function layout(n) {
    var words = n === 1 ? '1 window' : n + ' windows';
    return clickShows('layout' + n, 'liveMsg', words).then(function () {
      ok('the layout is named in words', text('liveMsg') === words, text('liveMsg'));
    });
  }
  // The page names camera n as the device does: "Camera n+1".
  function camera(channel) { return 'Camera ' + (channel + 1); }
  function live(winID, channel, stream) {
    click('win' + winID);
    set('channel', String(channel));
    set('stream', stream || 'Main');
    return clickShows('live', 'liveMsg', 'Window ' + winID + ': live ' + camera(channel));
  }
  function search(channel, day) {
    set('day', day || '2024-05-01');
    set('pbChannel', String(channel));
    $('pbMsg').textContent = '';
    click('search');
    return until('the search answer', function () { return text('pbMsg') && text('pbMsg') !== 'Searching…'; });
  }
  function play(winID, row) {
    click('win' + winID);
    $('rec' + row).click();
    return clickShows('play', 'pbMsg', 'Window ' + winID + ': playing');
  }
  function logout() { return clickShows('logout', 'loginMsg', 'Logged out'); }
  // Moves the time line to a second of the demo day's 08:00 minute, as a drag would.
  function timelineTo(second) { set('timeline', String(Date.UTC(2024, 4, 1, 8, 0, second) / 1000)); }
  // Waits for n more progress reports (one a second while a window plays or is paused).
  function progressTicks(n) {
    var before = eventCount('PlayProcessInfo');
    return until(n + ' more progress reports', function () { return eventCount('PlayProcessInfo') >= before + n; });
  }
  // Keeps window 0's next picture that differs from the one kept as `from`, as `as`.
  function nextPicture(from, as) {
    var now = null;
    return until(function () { return 'a picture after ' + from + ': ' + JSON.stringify(now); }, function () {
      return probe('probeWindow', { winID: 0 }).then(function (p) { now = p; return p.frame && p.frame !== pictures[from]; });
    }).then(function () { pictures[as] = now.frame; pictures[as + ' size'] = now.frameSize; });
  }

  var roads = {};

  roads.login = function () {
    var cases = [
      ['guest', 'wrong', 37777, 'Wrong password: 2 tries left before the account locks'],
      ['guest', 'wrong', 37777, 'Wrong password: 1 try left before the account locks'],
      ['guest', 'wrong', 37777, 'The account is locked: try again in 1 min 0 s'],
      ['guest', 'guest', 37777, 'The account is locked: try again in'],
      ['locked', 'locked', 37777, 'The account is locked: try again in 30 min 0 s'],
      ['busy', 'busy', 37777, 'The device is busy: try again later'],
      ['admin', 'admin123', 37778, 'No device answers at this address and port'],
      ['nobody', 'x', 37777, 'No such user on this device']
    ];
    var chain = Promise.resolve();
    cases.forEach(function (c) {
      chain = chain.then(function () {
        set('user', c[0]);
        set('password', c[1]);
        set('port', String(c[2]));
        return clickShows('login', 'loginMsg', c[3]);
      }).then(function () { ok('still logged out after "' + c[3] + '"', text('state') === 'not logged in', text('state')); });
    });
    return chain.then(function () { return login(); })
      .then(function () { return shows('deviceInfo', 'secondaryAnalyse'); })
      .then(logout)
      .then(function () { ok('logged out', text('state') === 'not logged in', text('state')); })
      .then(function () { set('loginEx', true); set('capParam', '0'); return login(); })
      .then(function () { return clickShows('setSession', 'loginMsg', 'Web session 1 in use'); })
      .then(logout);
  };

  roads.live = function () {
    return login().then(function () { return layout(4); })
      .then(function () {
        click('win1');
        return shows('selected', 'window 1 selected');
      })
      .then(function () { ok('window 1 framed in the map', $('win1').className === 'selected' && $('win0').className === ''); })
      .then(function () { return live(1, 0, 'Main'); })
      .then(function () { return live(2, 1, 'Main'); })
      .then(function () { set('slave', '1'); return live(3, 0, 'Extra1'); })
      .then(function () { set('slave', '-1'); return windowMoves(3); })
      .then(function () { set('channel', '0'); return clickShows('subStreams', 'liveMsg', 'Camera 1 offers Extra1'); })
      .then(function () { return shows('details', 'window 1: 704x576'); })
      .then(function () { return shows('details', 'window 2: 1280x720'); })
      .then(function () {
        // The SVAC main streams carry their own bit rate.
        var rate = /window (\d+): (\d+x\d+) SVAC (\d+) fps (\d+) kbit\/s/g, seen = {};
        return until(function () { return 'SVAC rates of windows 1 and 2 in #details (it shows "' + text('details') + '")'; }, function () {
          var m;
          seen = {};
          rate.lastIndex = 0;
          while ((m = rate.exec(text('details')))) if (Number(m[4]) > 0) seen[m[1]] = m[2] + ' ' + m[3] + ' fps';
          return seen[1] === '704x576 25 fps' && seen[2] === '1280x720 25 fps';
        }).then(function () { ok('windows 1 and 2 show SVAC at a bit rate', true, text('details')); });
      })
      .then(function () { click('win1'); return clickShows('resolution', 'liveMsg', 'Window 1 shows 704x576'); })
      .then(function () { return windowMoves(1); })
      .then(function () { return windowMoves(2); })
      .then(function () { return windowDark(0); })
      .then(function () { click('win3'); return clickShows('stop', 'liveMsg', 'Window 3 stopped'); })
      .then(function () { return screenshot('demo-page-live-2x2.png'); })
      .then(function () { click('win2'); return clickShows('stop', 'liveMsg', 'Window 2 stopped'); })
      .then(function () { return clickShows('resolution', 'liveMsg', 'Window 2 shows no picture'); })
      .then(function () { return layout(16); })
      .then(function () { return live(15, 0, 'Extra1'); })
      .then(function () { return shows('details', 'window 15: 352x288'); })
      .then(function () { return live(4, 1, 'Main'); })
      .then(function () { return shows('details', 'window 4: '); })
      .then(function () { return layout(4); })
      .then(function () { return live(0, 0, 'Main'); })
      .then(function () { return shows('details', 'window 0: '); })
      .then(function () {
        var before = eventCount('DetailInfoEvent');
        return until('two more reports', function () { return eventCount('DetailInfoEvent') >= before + 2; });
      })
      .then(function () {
        // A report that the client sent for window 15 before the layout changed may arrive late.
        window.nativeBridge.onmessage(JSON.stringify({ event: 'DetailInfoEvent', params: [
          { WinID: 15, Width: 352, Height: 288, Bitrate: 1000, FramesPerSecond: 25, Compression: 'SVAC', RecordState: 0 }] }));
        ok('the details list only windows of the layout', text('details').split('\n').every(function (l) {
          return /^window [0-3]:/.test(l);
        }), text('details'));
      })
      .then(function () { return layout(1); })
      .then(function () { return live(0, 3, 'Main'); })
      .then(function () { return shows('details', 'window 0: 176x144'); })
      .then(function () { return shows('channelNote', 'Camera 4: uncompressed test pattern'); })
      .then(function () { return windowMoves(0); })
      .then(function () { return screenshot('demo-page-camera4.png'); })
      .then(function () { ok('DetailInfoEvent reports come once a second', eventCount('DetailInfoEvent') >= 2, eventCount('DetailInfoEvent')); })
      .then(function () { return clickShows('stop', 'liveMsg', 'Window 0 stopped'); })
      .then(function () { return live(0, 4, 'Main'); })
      .then(function () { return shows('channelNote', 'Camera 5: SVAC 704x576, encrypted'); })
      .then(function () {
        // Its stream arrives (the details report it) but, without the key, nothing is shown.
        var before = eventCount('DetailInfoEvent');
        return until('two reports on the encrypted camera', function () { return eventCount('DetailInfoEvent') >= before + 2; });
      })
      .then(function () { return shows('details', 'window 0: no picture, SVAC 25 fps'); })
      .then(function () { return windowDark(0); })
      .then(function () { return layout(9); })
      .then(function () { return live(5, 0, 'Main'); })
      .then(function () {
        // With more than four windows a live window keeps its camera until it is stopped.
        set('channel', '1');
        return clickShows('live', 'liveMsg', 'Camera 2 cannot be shown in window 5: it shows Camera 1, stop window 5 first');
      })
      .then(function () { return screenshot('demo-page-live-3x3-refused.png'); })
      .then(function () {
        // A camera that never gives a picture (no key), given up after two seconds.
        set('method', 'setRealStreamSource');
        set('params', '{"winID":6,"channel":4,"streamType":"Main","timeout":2}');
        click('send');
        set('method', 'startPlayer');
        set('params', '{"winID":6}');
        click('send');
        return shows('liveMsg', 'Window 6: the live video ended');
      })
      .then(function () { return screenshot('demo-page-live-3x3-ended.png'); })
      .then(function () { return live(6, 0, 'Main'); })
      .then(function () { return windowMoves(6); })
      .then(function () { return clickShows('stop', 'liveMsg', 'Window 6 stopped'); })
      .then(logout);
  };

  // Every camera of the device, numbered and named as the device names them, in each list.
  roads.cameras = function () {
    return fetch('channels.json').then(function (r) { return r.json(); }).then(function (device) {
      ok('the device has five cameras', device.length === 5, JSON.stringify(device));
      ['channel', 'pbChannel'].forEach(function (id) {
        var offered = Array.prototype.map.call($(id).options, function (o) { return o.value + '=' + o.text; });
        var wanted = device.map(function (c) { return c.channel + '=' + c.name; });
        ok('#' + id + ' offers every camera', offered.join() === wanted.join(), offered.join());
      });
      ok('camera 5 is the fifth', device[4].name === camera(4), device[4].name);
      var tops = device.map(function (c) {
        set('channel', String(c.channel));
        return Math.round($('live').getBoundingClientRect().top);
      });
      ok('the Live button stays in place for every camera note', tops.every(function (t) { return t === tops[0]; }),
         JSON.stringify(tops));
    });
  };

  // A frame step of window 0 from the picture kept as `from`: the new picture is kept as `as`.
  function stepShows(button, words, from, as) {
    return clickShows(button, 'pbMsg', 'Window 0: ' + words).then(function () {
      var now = null;
      return until(function () { return 'a new picture after "' + words + '": ' + JSON.stringify(now); }, function () {
        return probe('probeWindow', { winID: 0 }).then(function (p) { now = p; return p.frame && p.frame !== pictures[from]; });
      }).then(function () { pictures[as] = now.frame; pictures[as + ' size'] = now.frameSize; });
    });
  }

  roads.playback = function () {
    var shown;
    return login().then(function () { return layout(4); })
      .then(function () { return search(0, '2024-04-30'); })
      .then(function () { return shows('pbMsg', 'No recordings of Camera 1 on 2024-04-30'); })
      .then(function () { return search(0); })
      .then(function () { return shows('pbMsg', '3 recordings of Camera 1 on 2024-05-01'); })
      .then(function () { ok('three rows listed', $('recordings').rows.length === 3, $('recordings').rows.length); })
      .then(function () { return play(0, 0); })
      .then(function () { return shows('playTime', '2024-05-01 08:00:0'); })
      .then(function () { return windowMoves(0); })
      .then(function () { return clickShows('pause', 'pbMsg', 'Window 0: paused'); })
      .then(function () {
        // A frame already on its way may still land; then the picture holds.
        var later = null;
        return until(function () { return 'the picture to hold: ' + JSON.stringify([shown, later]); }, function () {
          return probe('probeWindow', { winID: 0 }).then(function (p) { shown = p; return sleep(600); })
            .then(function () { return probe('probeWindow', { winID: 0 }); })
            .then(function (p) { later = p; return p.digest === shown.digest && p.coloured > 20; });
        });
      })
      .then(function () { ok('the picture holds while paused', true, JSON.stringify(shown)); })
      .then(function () {
        // Seeking while paused shows the picture of the new place before play resumes.
        var held;
        return probe('probeWindow', { winID: 0 }).then(function (p) {
          held = p;
          timelineTo(40);
          return shows('pbMsg', 'Window 0: moved to 2024-05-01 08:00:40');
        }).then(function () {
          var now = null;
          return until(function () { return 'the picture of 08:00:40 while paused: ' + JSON.stringify([held, now]); }, function () {
            return probe('probeWindow', { winID: 0 }).then(function (p) { now = p; return p.frame && p.frame !== held.frame; });
          }).then(function () {
            pictures['paused-seek'] = now.frame;
            pictures['paused-seek size'] = now.frameSize;
            ok('the window shows a new picture while paused', true, JSON.stringify(now));
          });
        });
      })
      .then(function () { return screenshot('demo-page-paused-seek.png', 'videoPart'); })
      .then(function () { return stepShows('stepForward', 'one frame forward', 'paused-seek', 'step-forward'); })
      .then(function () { return stepShows('stepBack', 'one frame back', 'step-forward', 'step-back'); })
      .then(function () { return shows('speedText', '1x backwards'); })
      .then(function () {
        // Paused backwards, a faster speed waits for Resume: the picture stays the one shown.
        return clickShows('faster', 'pbMsg', 'Window 0: speed 2x backwards once it resumes, paused until then');
      })
      .then(function () { return shows('speedText', '2x backwards'); })
      .then(function () { return progressTicks(3); })
      .then(function () { return screenshot('demo-page-reverse-paused-faster.png', 'videoPart'); })
      .then(function () { return probe('probeWindow', { winID: 0 }); })
      .then(function (p) {
        pictures['paused-faster'] = p.frame;
        pictures['paused-faster size'] = p.frameSize;
        ok('the picture stays still after a faster speed while paused', p.frame === pictures['step-back'],
           JSON.stringify(p));
      })
      .then(function () { return clickShows('resume', 'pbMsg', 'Window 0: playing backwards at 2x'); })
      .then(function () { return nextPicture('step-back', 'resumed'); })
      .then(function () { return nextPicture('resumed', 'resumed-later'); })
      .then(function () { return screenshot('demo-page-reverse-resumed.png', 'videoPart'); })
      .then(function () { click('slower'); return shows('speedText', '1x backwards'); })
      .then(function () { click('slower'); return shows('speedText', '0.5x backwards'); })
      .then(function () { return clickShows('faster', 'pbMsg', 'Window 0: speed 1x backwards'); })
      .then(function () {
        // The device refuses the recording's very first second: the line offers the next one on.
        var first = new Date(Number($('timeline').min) * 1000).toISOString();
        ok('the time line begins at the first second', first === '2024-05-01T08:00:01.000Z', first);
        ok('the page says where the time line begins', text('timelineNote').indexOf('first second') >= 0, text('timelineNote'));
        timelineTo(20);
        return shows('pbMsg', 'Window 0: moved to 2024-05-01 08:00:20');
      })
      .then(function () {
        return until(function () { return 'a time before 08:00:20 going backwards: ' + text('playTime'); }, function () {
          return /2024-05-01 08:00:1\d/.test(text('playTime'));
        });
      })
      .then(function () { return clickShows('toStart', 'pbMsg', 'Window 0: playing from the start, 2024-05-01 08:00:00'); })
      .then(function () { return shows('speedText', '1x'); })
      .then(function () { ok('forwards again from the start', text('speedText') === '1x', text('speedText')); })
      .then(function () { return shows('playTime', '2024-05-01 08:00:0'); })
      .then(function () { return screenshot('demo-page-playback.png', 'playbackPart'); })
      .then(function () { window.scrollTo(0, 0); })
      .then(function () { return play(1, 1); })
      .then(function () { return windowMoves(1); })
      .then(function () { click('win0'); return clickShows('groupOn', 'pbMsg', 'Window 0: leads the windows that play together'); })
      .then(function () { return clickShows('pause', 'pbMsg', 'Window 0: paused'); })
      .then(function () { return clickShows('resume', 'pbMsg', 'Window 0: playing'); })
      .then(function () { return windowMoves(1); })
      .then(function () { return clickShows('groupOff', 'pbMsg', 'Window 0: windows play separately'); })
      .then(function () {
        var info = lastEvent('PlayProcessInfo');
        ok('PlayProcessInfo names the windows', info && info.length >= 1 && info[0].width === 704, JSON.stringify(info));
      })
      .then(logout);
  };

  roads.record = function () {
    var folder = E2E.folders.app + '/video', file;
    return login().then(function () { return layout(1); })
      .then(function () {
        // Recording asked for with the live view, before the window's first picture: the
        // start fails, and the page says so once the live report tells it.
        click('win0');
        set('channel', '0');
        set('stream', 'Main');
        set('recName', 'early');
        $('liveMsg').textContent = '';
        $('recMsg').textContent = '';
        click('live');
        click('record');
        return shows('recMsg', 'Recording failed in window 0');
      })
      .then(function () { return shows('liveMsg', 'Window 0: live ' + camera(0)); })
      .then(function () { return windowMoves(0); })
      .then(function () { set('recName', 'road'); return clickShows('record', 'recMsg', 'Window 0 records to ' + folder + '/road-0_'); })
      .then(function () { return shows('details', 'recording'); })
      .then(function () { return sleep(2500); })
      .then(function () { return clickShows('unrecord', 'recMsg', 'Window 0: recording stopped, the file is in ' + folder); })
      .then(function () { return clickShows('snapshot', 'recMsg', 'Snapshot of window 0 saved to ' + E2E.folders.app + '/pictures/road-0_'); })
      .then(function () { return clickShows('snapshotEx', 'recMsg', 'Snapshot of window 0: 704x576'); })
      .then(function () { return probe('probeListFiles', { folder: folder }); })
      .then(function (names) {
        ok('one recording made', names.length === 1, JSON.stringify(names));
        file = folder + '/' + names[0];
        return clickShows('stop', 'liveMsg', 'Window 0 stopped');
      })
      .then(function () { return probe('probeAnswerDialog', { path: file }); })
      .then(function () { return clickShows('openFile', 'localMsg', 'Window 0: playing ' + file); })
      .then(function () { return probe('probeLastDialog'); })
      .then(function (d) {
        ok('"Open a recording…" opens in the recording folder', d && d.folder === folder, JSON.stringify(d));
        // The client speaks Chinese here: the title and every label and button alike.
        var chinese = /[\u4e00-\u9fff]/;
        ok('the dialog speaks one language', d && chinese.test(d.title) && d.texts.every(function (t) {
          return chinese.test(t);
        }), JSON.stringify(d));
      })
      .then(function () { ok('the chosen file is in the box', $('localPath').value === file, $('localPath').value); })
      .then(function () { return shows('localState', 'open'); })
      .then(function () { return windowMoves(0); })
      .then(function () { return until('local progress', function () { return $('localProgress').value > 0; }); })
      .then(function () { return shows('localState', 'window 0: playing 20'); })
      .then(function () {
        var names = events.map(function (e) { return e.event; }).filter(function (n) { return n === 'ReturnLocalState'; });
        ok('ReturnLocalState reports the opening, then progress', events.filter(function (e) {
          return e.event === 'ReturnLocalState';
        })[0].params.open === 1, names.length);
      })
      .then(function () { return clickShows('pause', 'pbMsg', 'Window 0: paused'); })
      .then(function () { return clickShows('resume', 'pbMsg', 'Window 0: playing'); })
      .then(function () { return clickShows('stop', 'liveMsg', 'Window 0 stopped'); })
      .then(function () { return shows('localState', 'closed'); })
      .then(logout);
  };

  // A recording saved in an earlier run (the test puts it in the recordings folder) plays before
  // any login, opened both ways: through "Open a recording…", whose dialog starts in the
  // recordings folder, and by its path in "File".
  roads.local = function () {
    var folder = E2E.folders.app + '/video', file = folder + '/saved.rkv';
    var ways = [
      ['"Open a recording…"', function () {
        return probe('probeAnswerDialog', { path: file })
          .then(function () { return clickShows('openFile', 'localMsg', 'Window 0: playing ' + file); })
          .then(function () { return probe('probeLastDialog'); })
          .then(function (d) { ok('the open dialog starts in the recordings folder', d && d.folder === folder, JSON.stringify(d)); });
      }],
      ['its path in "File"', function () {
        set('localPath', file);
        return clickShows('playLocal', 'localMsg', 'Window 0: playing ' + file);
      }]
    ];
    var chain = Promise.resolve();
    ways.forEach(function (w) {
      chain = chain.then(function () { click('win0'); return w[1](); })
        .then(function () { return shows('localState', 'open'); })
        .then(function () { return windowMoves(0); })
        .then(function () { ok('played by ' + w[0] + ' while logged out', text('state') === 'not logged in', text('state')); })
        .then(function () { return clickShows('stop', 'liveMsg', 'Window 0 stopped'); });
    });
    return chain;
  };

  // Every playback control on a window that plays nothing: each failure is a sentence of its
  // own, never "cannot" put before the words of success.
  roads.failures = function () {
    var cases = [
      ['pause', 'Window 3 did not pause'],
      ['resume', 'Window 3 did not resume'],
      ['faster', 'The speed of window 3 did not change to 2x'],
      ['slower', 'The speed of window 3 did not change to 0.5x'],
      ['stepForward', 'Window 3 did not step a frame forward'],
      ['stepBack', 'Window 3 did not step a frame back'],
      ['toStart', 'Window 3 plays no recording'],
      ['groupOff', 'Window 3: windows play separately']
    ];
    var chain = login().then(function () { return layout(4); })
      .then(function () { click('win3'); return shows('selected', 'window 3 selected'); });
    cases.forEach(function (c) {
      chain = chain.then(function () { return clickShows(c[0], 'pbMsg', c[1]); })
        .then(function () {
          ok('"' + c[0] + '" answers with exactly its sentence', text('pbMsg') === c[1], text('pbMsg'));
          ok('"' + c[0] + '" is shown as ' + (c[0] === 'groupOff' ? 'done' : 'failed'),
             ($('pbMsg').className === 'msg bad') === (c[0] !== 'groupOff'), $('pbMsg').className);
        });
    });
    return chain.then(function () {
      $('pbMsg').textContent = '';
      set('timeline', '0');
      return shows('pbMsg', 'Window 3 did not move to 1970-01-01 00:00:00: it is already there or outside its recording');
    }).then(logout);
  };

  roads.audio = function () {
    return login().then(function () { return layout(1); })
      .then(function () { return live(0, 0, 'Main'); })
      .then(function () { return clickShows('soundOn', 'audioMsg', 'sound of window 0 on'); })
      .then(function () { set('volume', '70'); return shows('volumeText', 'window 0: 70'); })
      .then(function () { return clickShows('soundOff', 'audioMsg', 'sound of window 0 off'); })
      .then(function () { set('talkFormat', '1'); return clickShows('talkStart', 'audioMsg', 'talking to the device'); })
      .then(function () { return clickShows('talkStop', 'audioMsg', 'talk stopped'); })
      .then(logout)
      .then(function () { return clickShows('talkStart', 'audioMsg', 'The talk to the device did not start'); });
  };

  // Every window below n shows up, with a good entry, in the reports of the named event
  // that came after the first `since` events: a live report with a bit rate, a place in a
  // recording.
  function everyWindowIn(eventName, n, since, good) {
    var seen = {};
    return until(function () { return 'every window of ' + n + ' in ' + eventName + ' (only ' + Object.keys(seen).join(', ') + ')'; }, function () {
      events.slice(since).forEach(function (e) {
        if (e.event !== eventName) return;
        (e.params || []).forEach(function (entry) {
          var w = entry.WinID !== undefined ? entry.WinID : entry.winID;
          if (w < n && good(entry)) seen[w] = true;
        });
      });
      return Object.keys(seen).length === n;
    }).then(function () { ok('every window of ' + n + ' in ' + eventName, true); });
  }
  // Ten logouts while 16 windows stream every camera and camera 1's sub-stream; then the
  // playback storm, after which the test closes the program.
  roads.logouts = function () {
    var chain = login().then(function () { return layout(16); });
    for (var round = 0; round < 10; ++round) {
      chain = chain.then(function () {
        var since = events.length, windows = Promise.resolve();
        for (var w = 0; w < 16; ++w) {
          (function (w) {
            var sub = w % 6 === 5;
            windows = windows.then(function () { return live(w, sub ? 0 : w % 6, sub ? 'Extra1' : 'Main'); });
          })(w);
        }
        return windows.then(function () {
          return everyWindowIn('DetailInfoEvent', 16, since, function (d) { return d.Bitrate > 0; });
        });
      }).then(logout)
        .then(function () { return login(); });
    }
    return chain.then(playbackStorm);
  };
  // Sixteen windows play Camera 1's recordings of its main and its sub-stream; then three
  // rounds of speed changes and moves in every window, each round's calls made at once. The
  // test closes the program right after, while the windows play.
  function playbackStorm() {
    return layout(16)
      .then(function () { return search(0); })
      .then(function () { return shows('pbMsg', '3 recordings of Camera 1 on 2024-05-01'); })
      .then(function () {
        var windows = Promise.resolve();
        for (var w = 0; w < 16; ++w) {
          (function (w) { windows = windows.then(function () { return play(w, w % 2 ? 2 : 0); }); })(w);
        }
        return windows;
      })
      .then(function () { return windowMoves(15); })
      .then(function () {
        var rounds = Promise.resolve();
        [['faster', 10], ['slower', 20], ['faster', 30]].forEach(function (round) {
          rounds = rounds.then(function () {
            for (var w = 0; w < 16; ++w) {
              click('win' + w);
              click(round[0]);
              timelineTo(round[1]);
            }
            // The page's calls are answered in order: the last one ends the round.
            return shows('pbMsg', 'Window 15: moved to 2024-05-01 08:00:' + round[1]);
          });
        });
        return rounds;
      })
      .then(function () {
        return everyWindowIn('PlayProcessInfo', 16, events.length, function (p) { return p.msecs > 0; });
      });
  }
  roads.exits = function () { return login().then(playbackStorm); };

  function jobFinished(token) {
    return until(function () { return 'job ' + token + ' to finish: ' + ($('job' + token) ? $('job' + token).outerHTML : 'no row'); }, function () {
      var row = $('job' + token);
      return row && row.getAttribute('data-state') === '3';
    }, 2 * kLimitMs).then(function () { ok('job ' + token + ' finished', true, $('job' + token).textContent); });
  }
  function newestJob() {
    var rows = $('jobs').rows;
    return rows.length ? parseInt(rows[rows.length - 1].id.slice(3), 10) : -1;
  }

  roads.download = function () {
    var save = E2E.folders.save;
    return login().then(function () { set('saveFolder', save); return search(3); })
      .then(function () { return shows('pbMsg', '1 recording of Camera 4 on 2024-05-01'); })
      .then(function () { return clickShows('freeSpace', 'freeText', 'GiB free'); })
      .then(function () { return clickShows('downloadFile', 'dlMsg', 'ch3_20240501080000.rkv downloads to ' + save); })
      .then(function () { return jobFinished(newestJob()); })
      .then(function () {
        var row = $('job' + newestJob());
        ok('a finished row says so and has no pause, resume or stop', row.cells[2].textContent === 'finished' &&
           !row.querySelector('.dpause, .dresume, .stop') && !!row.querySelector('.getState'), row.innerHTML);
      })
      .then(function () { return clickShows('downloadTime', 'dlMsg', 'ch3_20240501080000_time.rkv downloads to ' + save); })
      .then(function () { return jobFinished(newestJob()); })
      .then(function () {
        // The player program comes with the first recording, and the page says what it is.
        return shows('remoteMsg', 'Orbisplay.exe saved beside the recordings (the device’s player program)');
      })
      // The same recording again: the row and the message name the numbered file it was saved as.
      .then(function () { return clickShows('downloadFile', 'dlMsg', 'ch3_20240501080000 (1).rkv downloads to ' + save); })
      .then(function () { return jobFinished(newestJob()); })
      .then(function () {
        var row = $('job' + newestJob());
        ok('the row names the numbered file', row.cells[0].textContent === 'ch3_20240501080000 (1).rkv', row.innerHTML);
      })
      .then(function () { return search(0); })
      .then(function () { return clickShows('downloadFile', 'dlMsg', 'ch0_20240501080000.rkv downloads to'); })
      .then(function () {
        // The device sends recordings at its download rate (128 KiB/s), slow enough for a person
        // to pause one: Camera 1's first minute takes about 20 s. Timed from the job's first
        // report as running to its end; a busy machine only makes that longer.
        var token = newestJob(), started;
        return until(function () { return 'job ' + token + ' to run: ' + ($('job' + token) ? $('job' + token).outerHTML : 'no row'); }, function () {
          return $('job' + token) && $('job' + token).getAttribute('data-state') === '2';
        }).then(function () { started = Date.now(); return jobFinished(token); })
          .then(function () {
            var seconds = (Date.now() - started) / 1000;
            figures['download of the first minute of Camera 1 (s)'] = seconds.toFixed(1);
            ok('the first minute of Camera 1 downloads in at least 15 s', seconds >= 15, seconds.toFixed(1) + ' s');
          });
      })
      .then(function () { return clickShows('downloadTime', 'dlMsg', 'ch0_20240501080000_time.rkv downloads to'); })
      .then(function () {
        var token = newestJob();
        return until(function () { return 'job ' + token + ' to run: ' + ($('job' + token) ? $('job' + token).outerHTML : 'no row'); }, function () { return $('job' + token).getAttribute('data-state') === '2'; })
          .then(function () { $('job' + token).querySelector('.dpause').click(); return shows('dlMsg', 'pause done'); })
          .then(function () { return until('the paused state', function () { return $('job' + token).getAttribute('data-state') === '4'; }); })
          .then(function () { ok('job shows paused', text('job' + token).indexOf('paused') >= 0, text('job' + token)); })
          .then(function () { return screenshot('demo-page-downloads.png', 'downloadPart'); })
          .then(function () { $('job' + token).querySelector('.getState').click(); return shows('dlMsg', 'file 0 paused'); })
          .then(function () { $('job' + token).querySelector('.dresume').click(); return shows('dlMsg', 'resume done'); })
          .then(function () { $('job' + token).querySelector('.stop').click(); return shows('dlMsg', 'stop done'); })
          .then(function () {
            return until(function () { return 'job ' + token + ' to end stopped: ' + $('job' + token).outerHTML; }, function () {
              var row = $('job' + token);
              return row.getAttribute('data-state') === '3' && row.cells[2].textContent === 'stopped';
            });
          })
          .then(function () {
            ok('the stopped row has no pause, resume or stop', !$('job' + token).querySelector('.dpause, .dresume, .stop'),
               $('job' + token).innerHTML);
          });
      })
      .then(function () { return clickShows('listFiles', 'dlMsg', '5 files on the device'); })
      .then(function () {
        var rows = $('remoteFiles').rows, i;
        for (i = 0; i < rows.length; ++i) if (rows[i].cells[0].textContent === '/mnt/data/big.bin') rows[i].click();
        return clickShows('downloadRemote', 'remoteMsg', 'big.bin: 1 of 1 files downloaded');
      })
      .then(function () {
        var names = events.map(function (e) { return e.event; });
        var first = names.indexOf('notifyDownloadProcess'), remote = names.indexOf('RemoteFileDownloadResult');
        ok('progress came before the remote result', first >= 0 && remote > first, names.join(','));
      })
      .then(logout);
  };

  roads.intelligent = function () {
    var save = E2E.folders.save;
    return login().then(function () { set('saveFolder', save); return layout(1); })
      .then(function () { return live(0, 0, 'Main'); })
      .then(function () { return clickShows('overlayOn', 'aiMsg', 'Window 0: overlays on'); })
      .then(function () { return windowMoves(0); })
      .then(function () { return clickShows('overlayTexts', 'aiMsg', 'Overlay texts in English'); })
      .then(function () { return clickShows('objectAt', 'aiMsg', 'Window 0'); })
      .then(function () { $('aiMsg').textContent = ''; set('slaveMode', true); return shows('aiMsg', 'Window 0'); })
      .then(function () {
        // The rules come as an event of their own, whenever the device has answered.
        return until(function () { return 'the device rules: ' + JSON.stringify(lastEvent('notifyAnalyseRule')); }, function () {
          var rules = lastEvent('notifyAnalyseRule');
          return rules && rules.WinID === 0 && rules.events;
        }).then(function () { ok('the device rules reached the overlay', true, JSON.stringify(lastEvent('notifyAnalyseRule'))); });
      })
      .then(function () { return clickShows('overlayOff', 'aiMsg', 'Window 0: overlays off'); })
      .then(function () { set('day', '2024-05-01'); set('pbChannel', '0'); return clickShows('aiExport', 'aiMsg', 'Searching 2024-05-01'); })
      .then(function () { return until(function () { return 'the export to finish: ' + JSON.stringify(lastEvent('notifyDownloadAllProcess')); }, function () { return $('aiProgress').value >= 100; }, 2 * kLimitMs); })
      .then(function () { ok('export progress reached 100', true, eventCount('notifyDownloadAllProcess')); })
      .then(function () { return shows('aiMsg', 'Export of 2024-05-01 finished: 5 rows in ' + save + '/aisearch_20240501000000_20240501235959/ivs.xls'); })
      .then(function () {
        var row = $('job' + newestJob());
        ok('the finished export row has no pause, resume or stop', !row.querySelector('.dpause, .dresume, .stop'),
           row.innerHTML);
      })
      .then(function () { return screenshot('demo-page-export.png', 'aiPart'); })
      .then(logout);
  };

  roads.settings = function () {
    var file = E2E.folders.device + '/records/ch3-Main-5.qvp';
    return login().then(function () { set('wmPath', file); return clickShows('wmCheck', 'cfgMsg', 'atermark of ' + file); })
      .then(function () { return shows('wmText', '100% finished: no fault found'); })
      .then(function () { set('wmPath', E2E.folders.device + '/none.qvp'); return clickShows('wmCheck', 'cfgMsg', 'none.qvp'); })
      .then(function () { return shows('wmText', 'the file cannot be read'); })
      .then(function () { return shows('cfgMsg', 'none.qvp not checked: the file cannot be read'); })
      .then(function () { return screenshot('demo-page-watermark.png', 'checkPart'); })
      .then(function () { set('cfgKey', 'ManulSnapNum'); return clickShows('cfgGet', 'cfgMsg', 'ManulSnapNum = 1'); })
      .then(function () { set('cfgValue', '3'); return clickShows('cfgSet', 'cfgMsg', 'ManulSnapNum saved'); })
      .then(function () { return clickShows('cfgGet', 'cfgMsg', 'ManulSnapNum = 3'); })
      .then(function () { return clickShows('cfgReset', 'cfgMsg', 'Settings back to their defaults'); })
      .then(function () { return clickShows('cfgGet', 'cfgMsg', 'ManulSnapNum = 1'); })
      .then(function () { return clickShows('logRead', 'cfgMsg', 'Playback warn'); })
      .then(function () { set('logModule', 'Playback'); set('logLevel', '1'); return clickShows('logSet', 'cfgMsg', 'Playback logs at trace'); })
      .then(function () { return clickShows('logRead', 'cfgMsg', 'Playback trace'); })
      .then(logout);
  };

  roads.client = function () {
    var dir = E2E.folders.save, note = E2E.folders.save + '/note.txt';
    // A fresh client's first dialog opens in a folder that exists (the home folder).
    return probe('probeAnswerDialogShot', { path: dir, shot: 'demo-page-choose-folder.png' })
      .then(function () { return clickShows('chooseDir', 'clientMsg', 'Folder: ' + dir); })
      .then(function () { return probe('probeSettingsShot', { shot: 'demo-page-settings.png' }); })
      .then(function (shown) { ok('the settings dialog opened for its screenshot', shown === true, shown); })
      .then(function () { return probe('probeAnswerDialog', { path: note }); })
      .then(function () { return clickShows('saveFile', 'clientMsg', 'Saved ' + note); })
      .then(function () { return probe('probeAnswerDialog', { path: note }); })
      .then(function () { return clickShows('chooseFile', 'clientMsg', 'File: ' + note); })
      .then(function () { set('url', 'http://127.0.0.1/help'); return clickShows('openUrl', 'clientMsg', 'Opened http://127.0.0.1/help'); })
      .then(function () { return probe('probeOpenedUrls'); })
      .then(function (urls) { ok('the browser was asked to open the address', urls.indexOf('http://127.0.0.1/help') >= 0, JSON.stringify(urls)); })
      .then(function () { set('url', 'file:///etc/passwd'); return clickShows('openUrl', 'clientMsg', 'file:///etc/passwd cannot be opened'); })
      .then(function () { set('bgColor', '#102030'); return clickShows('setBg', 'clientMsg', 'Background #102030'); })
      .then(function () { return clickShows('args', 'clientMsg', '"ip":"127.0.0.1:'); })
      .then(function () { $('clientMsg').textContent = ''; click('say'); return until('a speech answer', function () { return text('clientMsg'); }); })
      .then(function () { ok('say answered', true, text('clientMsg')); $('clientMsg').textContent = ''; click('stopSay'); return until('a stop answer', function () { return text('clientMsg'); }); })
      .then(function () { ok('stopSay answered', true, text('clientMsg')); });
  };

  function post() {
    var request = new XMLHttpRequest();
    request.open('POST', '/results');
    request.setRequestHeader('Content-Type', 'application/json');
    var messages = {};
    Array.prototype.forEach.call(document.querySelectorAll('.msg'), function (m) { messages[m.id] = m.textContent; });
    request.send(JSON.stringify({ road: E2E.road, steps: steps, pictures: pictures, figures: figures, events: events.map(function (e) { return e.event; }),
                                  messages: messages, log: text('log').slice(-4000) }));
  }

  kit.run(roads, post, function (msg) { events.push(msg); });
})();
