/*
 * Serves two host methods that photograph a window. snapshot takes an array of requests, saving
 * one picture for each at once and, for a count above 1, arming a timer that takes the rest of a
 * series; snapshotEx answers with the window's current frame, scaled to the window and re-encoded,
 * as base64 text. snapshot's pictures are taken on m_tasks by a Snapshotter holding copies of the
 * host services, formats and clock, made under m_lock. The services arrive only with the host's
 * ImplComLoaded signal. Running series are filed twice, by window and by timer id, both under
 * m_lock.
 */
#include "singlegrabctrl.h"

#include <algorithm>
#include <limits>

#include <QBuffer>
#include <QByteArray>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRect>
#include <QWidget>

#include <foundation/HostCalls.h>
#include <foundation/JsonRead.h>
#include <foundation/TypeNames.h>

#include <ISorquin.h>

#include "filehelpers.h"
#include "logfacade.h"
#include "playlibrary.h"
#include "writepolicy.h"

namespace Tolvane {

namespace {

using HostHandler = fastdelegate::FastDelegate<void()>;

// Each key is read from the request element first and from the customer settings otherwise.
constexpr const char kNumKey[] = "ManulSnapNum";
constexpr const char kIntervalKey[] = "ManulSnapInterval";
constexpr const char kPathKey[] = "ManulSnapPath";
constexpr int kMinSeriesInterval = 1;  // seconds
// Index 2 of m_formats; Snap also falls back to it for an index out of range.
constexpr int kFormatBmp = 2;
// Attempts at claiming a free file name before giving up.

bool ReadInt(const Json::Value& element, const char* name, int* value)
{
    // A missing or non-integer member leaves *value as the caller set it, so the callers' defaults
    // (count 1, done 0 in OnSnapshotTimer) stand.
    const Json::Value* member = Foundation::JsonFind(element, name);
    if (member == nullptr || !member->isInt()) {
        return false;
    }
    *value = Foundation::JsonToInt(*member);
    return true;
}

}  // namespace

CSingleGrabCtrl::CSingleGrabCtrl(HostContext* context, const char* /*argument*/) : m_context(context)
{
    // The destructor disconnects these handlers first, before the timers and services go.
    Foundation::ConnectHostSignal(m_context, "ImplComLoaded", HostHandler(this, &CSingleGrabCtrl::OnImplLoaded));
    Foundation::ConnectHostSignal(m_context, "ImplComPreRelease",
                                  HostHandler(this, &CSingleGrabCtrl::OnImplPreRelease));
    static const char* const kInfos[] = {"infos"};
    // m_methods owns these wrappers; the destructor deletes them last.
    m_methods.push_back(Foundation::MakeComMethod(this, &CSingleGrabCtrl::snapshot, kInfos, true));
    Foundation::RegisterHostMethod(m_context, "snapshot", m_methods.back());
    static const char* const kWinID[] = {"winID"};
    m_methods.push_back(Foundation::MakeComMethod(this, &CSingleGrabCtrl::snapshotEx, kWinID, true));
    Foundation::RegisterHostMethod(m_context, "snapshotEx", m_methods.back());
    m_formats[0] = "jpg";
    m_formats[1] = "tiff";
    m_formats[2] = "bmp";
}

CSingleGrabCtrl::~CSingleGrabCtrl()
{
    Foundation::DisconnectHostSignal(m_context, "ImplComLoaded", HostHandler(this, &CSingleGrabCtrl::OnImplLoaded));
    Foundation::DisconnectHostSignal(m_context, "ImplComPreRelease",
                                     HostHandler(this, &CSingleGrabCtrl::OnImplPreRelease));
    // Timer ids are copied and both maps emptied under the lock, then the timers are destroyed
    // outside it; a timer that fires meanwhile finds no entry and answers -1.
    std::vector<uint64_t> timers;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const auto& entry : m_seriesByTimer) {
            timers.push_back(entry.first);
        }
        m_seriesByTimer.clear();
        m_seriesByWindow.clear();
    }
    if (m_timer) {
        for (uint64_t id : timers) {
            m_timer->DestroyTimer(id);
        }
    }
    // A task past the deadline has its own copy of what it uses.
    WaitForTasks(true);
    m_formats.clear();
    m_playerMgr.reset();
    m_sorquin.reset();
    m_customer.reset();
    m_timer.reset();
    for (Foundation::IComInterface* method : m_methods) {
        delete method;
    }
}

void CSingleGrabCtrl::CreateSvrObject(HostContext* context, const char* argument)
{
    TOLVANE_TRACE("Tolvane", "Tolvane::CreateSvrObject", "CreateSvrObject");
    Foundation::CreateSvrObject<CSingleGrabCtrl>(context, argument, Foundation::TypeName::CSingleGrabCtrl);
}

void CSingleGrabCtrl::OnImplLoaded()
{
    m_playerMgr = Foundation::QueryHostService<IPlayerMgr>(m_context, Foundation::TypeName::IPlayerMgr);
    m_sorquin = Foundation::QueryHostService<ISorquin>(m_context, Foundation::TypeName::ISorquin);
    m_customer = Foundation::QueryHostService<ICustomerInfor>(m_context, Foundation::TypeName::ICustomerInfor);
    m_timer = Foundation::QueryHostService<ITimer>(m_context, Foundation::TypeName::ITimer);
}

void CSingleGrabCtrl::OnImplPreRelease() {}

void CSingleGrabCtrl::SetClock(std::function<QDateTime()> clock)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_clock = std::move(clock);
}

bool CSingleGrabCtrl::HostDraws() const
{
    // A nonzero compatibility flag means the host draws the video, so pictures come from ISorquin
    // rather than the play library.
    return m_context != nullptr && m_context->CompatibilityFlag() != 0;
}

bool CSingleGrabCtrl::snapshot(const Json::Value& infos)
{
    qDebug().noquote() << QString::fromStdString(Foundation::JsonFastText(infos)).trimmed();
    // Anything but an array is accepted and ignored.
    if (!infos.isArray()) {
        return true;
    }
    // The integer check covers the whole array, so one bad element refuses every request in it.
    if (!Foundation::JsonIntMembersFit(infos, {"winID", "format", kNumKey, kIntervalKey})) {
        return false;  // refused before any picture is taken
    }
    for (Json::ArrayIndex i = 0; i < infos.size(); ++i) {
        Json::Value element = infos[i];
        int winID = 0;
        // An element without an integer winID is skipped; the others still run.
        if (!ReadInt(element, "winID", &winID)) {
            continue;
        }

        int count = 0;
        // Without the member and without customer settings, count and interval stay 0 and the
        // folder empty, which gives one picture in the program's pictures folder.
        if (const Json::Value* member = Foundation::JsonFind(element, kNumKey)) {
            count = Foundation::JsonToInt(*member);
        } else if (m_customer) {
            count = m_customer->GetInt(kNumKey, 0);
        }
        int interval = 0;
        if (const Json::Value* member = Foundation::JsonFind(element, kIntervalKey)) {
            interval = Foundation::JsonToInt(*member);
        } else if (m_customer) {
            interval = m_customer->GetInt(kIntervalKey, 0);
        }
        std::string folder;
        if (const Json::Value* member = Foundation::JsonFind(element, kPathKey)) {
            folder = Foundation::JsonStringOrEmpty(*member);
        } else if (m_customer) {
            folder = m_customer->GetString(kPathKey, std::string());
        }

        // The request's own format is replaced: snapshot always asks for index 0 (jpg) at quality
        // 100, with the folder resolved above.
        element["format"] = 0;
        element["quality"] = 100;
        element["snapshotPath"] = folder;

        // A new request for the window ends the series running there.
        uint64_t oldTimer = 0;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            auto running = m_seriesByWindow.find(winID);
            if (running != m_seriesByWindow.end()) {
                const Json::Value* id = Foundation::JsonFind(running->second, "timerID");
                // The timer id is filed as a double and converted back here; 0 means there is no
                // timer to destroy.
                oldTimer = id != nullptr ? static_cast<uint64_t>(Foundation::JsonToDouble(*id)) : 0;
                m_seriesByWindow.erase(running);
                m_seriesByTimer.erase(oldTimer);
            }
        }
        // Destroyed outside the lock; its entries are already gone, so a fire in between answers
        // -1.
        if (oldTimer != 0 && m_timer) {
            m_timer->DestroyTimer(oldTimer);
        }

        // The first picture starts at once and counts as snappedCount 1.
        StartSnapshotTask(element);

        // For count 3 and interval 0 the timer runs every 1000 ms; the first fire reads done 1,
        // stores 2 and answers 1, the second reads 2, stores 3 and answers -1, so three pictures
        // in all.
        if (count > 1 && m_timer) {
            // A series keeps at least a second between its pictures: an interval of 0 or
            // below would re-arm the timer at once, over and over.
            interval = std::max(interval, kMinSeriesInterval);
            ITimer::Handler handler(this, &CSingleGrabCtrl::OnSnapshotTimer);
            // Holding the lock across SetTimer keeps a first run from missing its entry.
            std::lock_guard<std::mutex> lock(m_lock);
            const uint64_t id = m_timer->SetTimer(handler, int64_t(interval) * 1000);
            element["timerID"] = static_cast<double>(id);
            element["snapshotCount"] = count;
            element["snappedCount"] = 1;
            // Both maps get a copy of this element; only the timer map's snappedCount advances,
            // while the window map's copy serves for its timerID.
            m_seriesByWindow[winID] = element;
            m_seriesByTimer[id] = element;
        }
    }
    return true;
}

int CSingleGrabCtrl::OnSnapshotTimer(uint64_t id)
{
    Json::Value element;
    int count = 1;
    int done = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto found = m_seriesByTimer.find(id);
        if (found == m_seriesByTimer.end()) {
            // An id no longer filed (its series replaced or the controller closing) gets the same
            // -1 as a finished series.
            return -1;
        }
        element = found->second;
        ReadInt(element, "snapshotCount", &count);
        ReadInt(element, "snappedCount", &done);
        // The count advances under the lock before the picture starts, so two overlapping fires
        // never read the same number.
        found->second["snappedCount"] = done + 1;
    }
    StartSnapshotTask(element);
    return done + 1 < count ? 1 : -1;
}

void CSingleGrabCtrl::StartSnapshotTask(const Json::Value& element)
{
    // A picture whose task fails is lost with it.
    m_tasks.Start(
        [snapshotter = MakeSnapshotter(), element = Json::Value(element)]() mutable {
            // The task owns its Snapshotter and its copy of element, so it reads no member of the
            // controller while it runs.
            int winID = 0;
            if (ReadInt(element, "winID", &winID)) {
                snapshotter.Snap(winID, element);
            }
        },
        "snapshot");
}

bool CSingleGrabCtrl::WaitForTasks(bool close, std::chrono::milliseconds deadline)
{
    return close ? m_tasks.Close(deadline) : m_tasks.Drain(deadline);
}

// Answers true whatever the picture's outcome.
bool CSingleGrabCtrl::SnapshotTask(Json::Value element)
{
    int winID = 0;
    if (ReadInt(element, "winID", &winID)) {
        SnapshotWindow(winID, element);
    }
    return true;
}

CSingleGrabCtrl::Snapshotter CSingleGrabCtrl::MakeSnapshotter()
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Copied under m_lock, which SetClock also holds, so a clock being replaced is never copied
    // half-way.
    return Snapshotter{Foundation::ShareHostContext(m_context), m_playerMgr, m_sorquin, m_formats, m_clock};
}

bool CSingleGrabCtrl::SnapshotWindow(int winID, Json::Value& element)
{
    return MakeSnapshotter().Snap(winID, element);
}

bool CSingleGrabCtrl::Snapshotter::Snap(int winID, Json::Value& element) const
{
    // Without ISorquin no picture is taken, on either capture path below.
    if (!sorquin || !element.isObject()) {
        return false;
    }
    HostContext* const context = host.get();
    const Json::Value* nameMember = Foundation::JsonFind(element, "name");
    const Json::Value* pathGiven = Foundation::JsonFind(element, "snapshotPath");
    for (const Json::Value* text : {nameMember, pathGiven}) {
        if (text != nullptr && text->isString() && text->asString().find('\0') != std::string::npos) {
            return false;  // a name with a NUL would be cut short on the way to the disk
        }
    }
    const QString name = CleanFileName((nameMember != nullptr && nameMember->isString())
                                           ? QString::fromStdString(nameMember->asString())
                                           : QStringLiteral("Unknown"));

    // snapshot sets index 0 (jpg); an index outside 0..2 becomes bmp, and a map without the index
    // also yields bmp.
    int index = 0;
    ReadInt(element, "format", &index);
    if (index < 0 || index > 2) {
        index = kFormatBmp;
    }
    const auto format = formats.find(index);
    const std::string ext = format != formats.end() ? format->second : std::string("bmp");

    const Json::Value* pathMember = Foundation::JsonFind(element, "snapshotPath");
    // An absent or empty path means the program's pictures folder.
    QString folder = pathMember != nullptr ? QString::fromLocal8Bit(Foundation::JsonCStringOrEmpty(*pathMember))
                                           : QString();
    if (folder.isEmpty()) {
        folder = GetAppDirPath() + QStringLiteral("/pictures");
    }

    // Reserved in one of the user's folders, so that two pictures taken in the same second
    // never overwrite each other; the picture is written beside the name and placed there whole.
    const QString wanted = QStringLiteral("%1-%2_%3.%4")
                               .arg(name, QString::number(winID),
                                    (clock ? clock() : QDateTime::currentDateTime())
                                        .toString(QStringLiteral("yyyyMMddhhmmss")),
                                    QString::fromStdString(ext));
    // For name "Cam", window 4 and extension jpg the wanted name is "Cam-4_yyyyMMddhhmmss.jpg"
    // with the clock's digits; the claim reserves it, and the capture writes to PinnedPath.
    PageFileClaim claim(context, folder, wanted, ClaimWriting::BesidePart);
    if (!claim.IsClaimed()) {
        return false;
    }
    const QByteArray localName = claim.PinnedPath().toLocal8Bit();

    element["fileName"] = localName.toStdString();
    element["format"] = ext;
    element["width"] = 0;
    element["height"] = 0;

    bool ok = false;
    // For a host-drawn window ISorquin saves, using the fileName and format set on element just
    // above.
    if (context != nullptr && context->CompatibilityFlag() != 0) {
        ok = sorquin->SaveSnapshot(winID, element);
    } else {
        // The port stays -1 unless the window has an open play mode with a frame record; without a
        // port nothing is captured and ok stays false.
        int port = -1;
        if (playerMgr) {
            // The mode is used only under the manager's mutex; the capture runs without it.
            QMutexLocker lock(playerMgr->GetMutex());
            IPlayMode* mode = playerMgr->GetOpenPlayMode(winID);
            PlayFrameRecord record;
            if (mode != nullptr && mode->GetFrameRecord(&record, 0)) {
                port = mode->GetPort();
            }
        }
        if (port >= 0) {
            // Index 2 captures BMP; every other index captures JPEG.
            ok = PLAY_CALL(context, PLAY_CatchPicEx, port, localName.constData(),
                           index == kFormatBmp ? PLAY_PIC_BMP : PLAY_PIC_JPEG) != 0;
        }
    }
    if (ok) {
        // Place's answer becomes Snap's answer, so a picture written but not placed counts as
        // failed.
        ok = claim.Place();  // under its name only when whole
    } else {
        claim.RemoveIfEmpty();  // the reservation of a picture that was not written
    }
    // Written on both outcomes, so the caller always sees the claim's final path.
    element["fileName"] = claim.Path().toLocal8Bit().toStdString();  // the picture as the user finds it
    return ok;
}

std::string CSingleGrabCtrl::snapshotEx(int winID)
{
    // In host-drawn mode ISorquin's data is returned unchanged.
    if (HostDraws()) {
        return m_sorquin ? m_sorquin->GetSnapshotData(winID) : std::string();
    }
    if (!m_playerMgr) {
        return std::string();
    }
    PlayFrameRecord record;
    int port = -1;
    {
        QMutexLocker lock(m_playerMgr->GetMutex());
        IPlayMode* mode = m_playerMgr->GetOpenPlayMode(winID);
        if (mode != nullptr && mode->GetFrameRecord(&record, 0)) {
            port = mode->GetPort();
        }
    }
    // No port or an empty frame size gives an empty answer.
    if (port < 0 || record.width <= 0 || record.height <= 0) {
        return std::string();
    }

    // Computed in 64 bits and clamped to int below: a 1920x1080 frame needs 1920 * 1080 * 4 + 4096
    // = 8,298,496 bytes.
    const qint64 capacity = qint64(record.width) * record.height * 4 + 4096;
    QByteArray buffer;
    try {
        // resize can throw on a failed allocation; that gives an empty answer.
        buffer.resize(static_cast<int>(qMin<qint64>(capacity, std::numeric_limits<int>::max())));
    } catch (...) {
        return std::string();
    }

    // Each call captures into a file of its own, claimed in the program's pictures folder, so
    // that concurrent calls never read each other's pictures; it goes once read.
    PageFileClaim temp(m_context, GetAppDirPath() + QStringLiteral("/pictures"), QStringLiteral("snapPic_temp.jpg"),
                       ClaimWriting::BesidePart);
    if (!temp.IsClaimed()) {
        return std::string();
    }
    const QByteArray tempName = QFile::encodeName(temp.PinnedPath());
    // The capture's answer is checked only after the file is read and removed, so the temporary
    // file never stays behind.
    const bool ok = PLAY_CALL(m_context, PLAY_CatchPicEx, port, tempName.constData(), PLAY_PIC_JPEG) != 0;

    QFile* file = OpenQFile(tempName.constData(), "rb");
    if (file == nullptr) {
        temp.Remove();
        return std::string();
    }
    const qint64 size = GetQFileSize(file);
    qint64 read = 0;
    if (size >= 0) {
        // At most the buffer's size is read; a larger file is read only up to it.
        read = ReadQFileAt(file, 0, buffer.data(), qMin<qint64>(size, buffer.size()));
    }
    CloseQFile(file);
    temp.Remove();
    if (!ok || size < 0 || read <= 0) {
        return std::string();
    }

    // The frame's own size, unless ISorquin has a widget for the window, whose rectangle then
    // wins.
    QRect target(0, 0, record.width, record.height);
    if (m_sorquin) {
        if (QWidget* widget = m_sorquin->GetWindowWidget(winID)) {
            target = widget->rect();
        }
    }
    // An image, not a pixmap: the request may run on a pool thread.
    const QImage picture = QImage::fromData(reinterpret_cast<const uchar*>(buffer.constData()), int(read));
    if (picture.isNull() || target.isEmpty()) {
        return std::string();
    }
    // Stretched to the target, with the aspect ratio ignored.
    const QImage scaled = picture.scaled(target.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QByteArray saved;
    QBuffer device(&saved);
    if (!device.open(QIODevice::WriteOnly) || !scaled.save(&device, "jpg")) {
        return std::string();
    }
    return "data:image/png;base64," + saved.toBase64().toStdString();
}

}  // namespace Tolvane
