/*
 * Builds the script text to be run in a page: the QWebChannel JavaScript client, read from Qt's
 * resources, followed by a shim that defines a fixed, non-writable window.nativeBridge object. The
 * shim polls every 10 ms, for up to 200 tries, until qt.webChannelTransport appears. It then opens
 * the channel, forwards the nativeBridgeChannel object's message signal to bridge.onmessage, and
 * sends the requests queued meanwhile. It does nothing when window.nativeBridge already exists.
 */
#include "pagescript.h"

#include <QFile>

namespace {

// window.nativeBridge.request(text) sends one text; window.nativeBridge.onmessage
// receives every reply and event in order. Requests made before the channel is
// connected wait in a queue.
const char kBridgeShim[] = R"js(
(function () {
    'use strict';
    if (window.nativeBridge || typeof QWebChannel !== 'function') return;
    var Channel = QWebChannel;
    var queue = [];
    var channelObject = null;
    var bridge = {
        onmessage: null,
        request: function (text) {
            text = String(text);
            if (channelObject) channelObject.request(text);
            else queue.push(text);
        }
    };
    Object.defineProperty(window, 'nativeBridge', { value: bridge, writable: false, configurable: false });

    function deliver(text) {
        if (typeof bridge.onmessage !== 'function') return;
        try { bridge.onmessage(text); } catch (e) { console.error(e); }
    }

    function connect(attempt) {
        if (!(window.qt && window.qt.webChannelTransport)) {
            if (attempt < 200) setTimeout(function () { connect(attempt + 1); }, 10);
            return;
        }
        // The page's one object has no properties, so the channel never has property updates
        // to send: the client's idle notices are kept back, since each one starts the host's
        // update timer anew, which then wakes the GUI thread 20 times a second for good.
        var transport = window.qt.webChannelTransport;
        var quiet = {
            send: function (data) {
                if (data === '{"type":4}') return;
                transport.send(data);
            }
        };
        Object.defineProperty(quiet, 'onmessage', {
            get: function () { return transport.onmessage; },
            set: function (handler) { transport.onmessage = handler; }
        });
        new Channel(quiet, function (channel) {
            var object = channel.objects.nativeBridgeChannel;
            if (!object) return;
            object.message.connect(deliver);
            channelObject = object;
            var waiting = queue;
            queue = [];
            for (var i = 0; i < waiting.length; ++i) object.request(waiting[i]);
        });
    }
    connect(0);
})();
)js";

}  // namespace

QString PageApiScript()
{
    // The client comes first because the shim looks up QWebChannel when it runs. If the resource
    // cannot be opened, the text holds only the shim, which then returns without defining
    // nativeBridge.
    QString script;
    QFile channelClient(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (channelClient.open(QIODevice::ReadOnly))
        script = QString::fromUtf8(channelClient.readAll());
    script += QString::fromUtf8(kBridgeShim);
    return script;
}
