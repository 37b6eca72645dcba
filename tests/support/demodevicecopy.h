#pragma once
// A copy of the demo device the build generated, for a test that changes it: its files copied,
// its configuration (device.json) changed by the test before it is written. The service tests
// and the end-to-end tests share it.

#include <functional>
#include <memory>
#include <string>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <json/json.h>

namespace testsupport {

using DemoConfigChange = std::function<void(Json::Value& config)>;

// Copies <builtDevices>/demo to <devices>/demo, the configuration changed by change when one
// is given. False when a file could not be copied or the configuration read or written.
inline bool CopyDemoDevice(const QString& builtDevices, const QString& devices, const DemoConfigChange& change = {})
{
    const QString from = builtDevices + QStringLiteral("/demo");
    const QString to = devices + QStringLiteral("/demo");
    const QString configName = QStringLiteral("device.json");
    QFile in(from + QLatin1Char('/') + configName);
    if (!in.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray text = in.readAll();
    Json::Value config;
    std::string errors;
    const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    if (!reader->parse(text.constData(), text.constData() + text.size(), &config, &errors)) {
        return false;
    }
    bool ok = QDir().mkpath(to);
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString relative = QDir(from).relativeFilePath(source);
        if (relative == configName) {
            continue;
        }
        const QString target = to + QLatin1Char('/') + relative;
        ok = QDir().mkpath(QFileInfo(target).absolutePath()) && QFile::copy(source, target) && ok;
    }
    if (change) {
        change(config);
    }
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "   ";
    const std::string written = Json::writeString(writer, config);
    QFile out(to + QLatin1Char('/') + configName);
    return out.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           out.write(written.data(), static_cast<qint64>(written.size())) == static_cast<qint64>(written.size()) &&
           ok;
}

// The change for tests that download from the device: the download rate the demo keeps for
// people (a pace a person can pause by hand) goes.
inline void WithoutDownloadRate(Json::Value& config)
{
    config.removeMember("downloadBytesPerSecond");
}

}  // namespace testsupport
