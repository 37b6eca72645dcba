#include "recordvideoctrl.h"
#include <unistd.h>

#include <QFile>
#include <QMutexLocker>

#include <cstring>
#include <string>

#include <foundation/HostCalls.h>
#include <foundation/JsonRead.h>
#include <foundation/TypeNames.h>

#include <tolvane/IDeviceMgr.h>

#include "filehelpers.h"
#include "logfacade.h"
#include "recordtranscoder.h"
#include "realtimestreamctrl.h"
#include "recordtranscoderregistry.h"
#include "writepolicy.h"

namespace Tolvane {

namespace {

using HostHandler = fastdelegate::FastDelegate<void()>;

constexpr const char kDefaultType[] = "rkv";
constexpr const char kLengthKey[] = "ManulRecordLength";
constexpr const char kPathKey[] = "ManulRecordPath";
constexpr int64_t kLengthCheckMs = 1000;

// The element's integer "winID", if it has one.
bool ReadWindowId(const Json::Value& element, int* winID)
{
    const Json::Value* member = Foundation::JsonFind(element, "winID");
    if (member == nullptr || !member->isInt()) {
        return false;
    }
    *winID = Foundation::JsonToInt(*member);
    return true;
}

}  // namespace

CRecordVideoCtrl::CRecordVideoCtrl(HostContext* context, const char* /*argument*/) : m_context(context)
{
    Foundation::ConnectHostSignal(m_context, "ImplComLoaded", HostHandler(this, &CRecordVideoCtrl::OnImplLoaded));
    Foundation::ConnectHostSignal(m_context, "ImplComPreRelease",
                                  HostHandler(this, &CRecordVideoCtrl::OnImplPreRelease));
    static const char* const kNames[] = {"infos"};
    // A start claims its file and asks the device for a key frame; a stop closes the file.
    m_methods.push_back(Foundation::WaitingOnDevice(Foundation::MakeComMethod(this, &CRecordVideoCtrl::startRecord, kNames, true)));
    Foundation::RegisterHostMethod(m_context, "startRecord", m_methods.back());
    m_methods.push_back(Foundation::WaitingOnDevice(Foundation::MakeComMethod(this, &CRecordVideoCtrl::stopRecord, kNames, true)));
    Foundation::RegisterHostMethod(m_context, "stopRecord", m_methods.back());
}

CRecordVideoCtrl::~CRecordVideoCtrl()
{
    Foundation::DisconnectHostSignal(m_context, "ImplComLoaded", HostHandler(this, &CRecordVideoCtrl::OnImplLoaded));
    Foundation::DisconnectHostSignal(m_context, "ImplComPreRelease",
                                     HostHandler(this, &CRecordVideoCtrl::OnImplPreRelease));
    OnImplPreRelease();
    {
        QMutexLocker managerLock(ManagerMutex());
        QMutexLocker lock(&m_lock);
        for (auto& entry : m_transcoders) {
            if (entry.second != nullptr) {
                entry.second->Stop();
                delete entry.second;
            }
        }
        m_transcoders.clear();
        m_claims.clear();
        m_startTimes.clear();
        m_lengths.clear();
    }
    for (Foundation::IComInterface* method : m_methods) {
        delete method;
    }
}

void CRecordVideoCtrl::CreateSvrObject(HostContext* context, const char* argument)
{
    TOLVANE_TRACE("Tolvane", "Tolvane::CreateSvrObject", "CreateSvrObject");
    Foundation::CreateSvrObject<CRecordVideoCtrl>(context, argument, Foundation::TypeName::CRecordVideoCtrl);
}

void CRecordVideoCtrl::OnImplLoaded()
{
    m_playerMgr = Foundation::QueryHostService<IPlayerMgr>(m_context, Foundation::TypeName::IPlayerMgr);
    m_customer = Foundation::QueryHostService<ICustomerInfor>(m_context, Foundation::TypeName::ICustomerInfor);
    m_timer = Foundation::QueryHostService<ITimer>(m_context, Foundation::TypeName::ITimer);
    if (m_timer && m_timerId == 0) {
        ITimer::Handler tick(this, &CRecordVideoCtrl::OnLengthTimer);
        m_timerId = m_timer->SetTimer(tick, kLengthCheckMs);
    }
    Foundation::ConnectHostSignal(m_context, "detachPlayModeSignal",
                                  PlayModeSignalHandler(this, &CRecordVideoCtrl::OnDetachPlayMode));
}

void CRecordVideoCtrl::OnImplPreRelease()
{
    if (m_timer && m_timerId != 0) {
        m_timer->DestroyTimer(m_timerId);
    }
    m_timerId = 0;
    Foundation::DisconnectHostSignal(m_context, "detachPlayModeSignal",
                                     PlayModeSignalHandler(this, &CRecordVideoCtrl::OnDetachPlayMode));
}

void CRecordVideoCtrl::OnDetachPlayMode(int winID, IPlayMode* /*mode*/)
{
    // The window's recording ends with its mode; a failed start or recording stays reported
    // (state 2) until the page starts or stops again, also across a switch of streams.
    QMutexLocker lock(&m_lock);
    ++m_startTurns[winID];  // a start under way files nothing on the mode that left
    auto held = m_transcoders.find(winID);
    if (held != m_transcoders.end() && held->second != nullptr) {
        StopWindowRecord(winID);
    }
}

void CRecordVideoCtrl::SetClock(std::function<QDateTime()> clock)
{
    QMutexLocker lock(&m_lock);
    m_clock = std::move(clock);
}

QDateTime CRecordVideoCtrl::Now() const
{
    QMutexLocker lock(&m_lock);
    return m_clock ? m_clock() : QDateTime::currentDateTime();
}

QMutex* CRecordVideoCtrl::ManagerMutex() const
{
    return m_playerMgr ? m_playerMgr->GetMutex() : nullptr;
}

bool CRecordVideoCtrl::startRecord(const Json::Value& infos)
{
    if (!infos.isArray() || infos.empty() || !Foundation::JsonIntMembersFit(infos, {"winID", kLengthKey})) {
        return false;
    }
    bool answer = false;
    for (Json::ArrayIndex i = 0; i < infos.size(); ++i) {
        const Json::Value element = infos[i];

        int length = 0;
        if (const Json::Value* member = Foundation::JsonFind(element, kLengthKey)) {
            length = Foundation::JsonToInt(*member);
        } else if (m_customer) {
            length = m_customer->GetInt(kLengthKey, 0);
        }
        std::string folder;
        if (const Json::Value* member = Foundation::JsonFind(element, kPathKey)) {
            folder = Foundation::JsonStringOrEmpty(*member);
        } else if (m_customer) {
            folder = m_customer->GetString(kPathKey, std::string());
        }
        if (folder.empty()) {
            folder = (GetAppDirPath() + QStringLiteral("/video")).toLocal8Bit().toStdString();
        }
        int winID = 0;
        const Json::Value* name = Foundation::JsonFind(element, "name");
        if (!ReadWindowId(element, &winID) || name == nullptr || !name->isString()) {
            continue;
        }
        // A name with a NUL would be cut short on the way to the disk: the start fails.
        const bool nul = name->asString().find('\0') != std::string::npos || folder.find('\0') != std::string::npos;
        const Json::Value* typeMember = Foundation::JsonFind(element, "type");
        const std::string type = (typeMember != nullptr && typeMember->isString()) ? typeMember->asString()
                                                                                   : std::string(kDefaultType);

        const QDateTime now = Now();
        const QString cleanName = CleanFileName(QString::fromStdString(name->asString()));
        const QString path = QStringLiteral("%1/%2-%3_%4.%5")
                                 .arg(QString::fromLocal8Bit(folder.c_str()), cleanName,
                                      QString::number(winID), now.toString(QStringLiteral("yyyyMMddhhmmss")),
                                      QString::fromStdString(type));
        const Limit limit{now, length};
        if (nul) {
            QMutexLocker lock(&m_lock);
            FailStartLocked(winID);
        } else {
            StartRecording(winID, type.c_str(), path.toUtf8().constData(), &limit);
        }
        answer = true;
    }
    return answer;
}

bool CRecordVideoCtrl::StartWindowRecord(int winID, const char* type, const char* filePath)
{
    return StartRecording(winID, type, filePath, nullptr);
}

void CRecordVideoCtrl::FailStartLocked(int winID)
{
    // A recording still running in the window is closed, not lost behind the failure.
    StopWindowRecord(winID);
    m_transcoders[winID] = nullptr;
}

bool CRecordVideoCtrl::StartRecording(int winID, const char* type, const char* filePath, const Limit* limit)
{
    if (type == nullptr || filePath == nullptr) {
        return false;
    }
    // Decided under the locks: the window's turn and the mode its recording reads.
    uint64_t turn = 0;
    IPlayMode* mode = nullptr;
    {
        QMutexLocker managerLock(ManagerMutex());
        // A window that waits for a new stream has not shown its first picture: recording the
        // stream it leaves would end at the switch with nothing of the new one, so the start
        // fails (state 2) as for an empty window. Asked before the recording lock (lock order).
        auto live = Foundation::QueryHostService<CRealtimeStreamCtrl>(m_context,
                                                                     Foundation::TypeName::CRealtimeStreamCtrl);
        const bool starting = live && live->IsWindowStarting(winID);
        QMutexLocker lock(&m_lock);
        IPlayMode* open = m_playerMgr ? m_playerMgr->GetOpenPlayMode(winID) : nullptr;
        PlayFrameRecord record;
        if (starting || open == nullptr || !open->GetFrameRecord(&record, 0)) {
            if (limit != nullptr) {
                FailStartLocked(winID);
            }
            return false;
        }
        auto held = m_transcoders.find(winID);
        if (held != m_transcoders.end() && held->second != nullptr) {
            const char* heldType = held->second->GetType();
            if (heldType == nullptr || std::strcmp(heldType, type) != 0) {
                StopWindowRecord(winID);
            } else if (held->second->IsRecording()) {
                if (limit != nullptr) {
                    FileLimitLocked(winID, *limit);
                }
                return true;
            }
        }
        // A stop, the mode leaving the window or a newer start from here on ends this start.
        turn = ++m_startTurns[winID];
        mode = open;
    }

    // The file is claimed in one of the user's folders with no lock held; the transcoder fills
    // it and puts it in place there when it stops.
    const QString wanted = QString::fromUtf8(filePath);
    const int slash = wanted.lastIndexOf(QLatin1Char('/'));
    auto claim = std::make_unique<PageFileClaim>(m_context, wanted.left(slash), wanted.mid(slash + 1),
                                                  ClaimWriting::InPlace);

    int channel = -1;
    int streamType = -1;
    {
        QMutexLocker managerLock(ManagerMutex());
        QMutexLocker lock(&m_lock);
        IPlayMode* open = m_playerMgr ? m_playerMgr->GetOpenPlayMode(winID) : nullptr;
        if (m_startTurns[winID] != turn || open != mode) {
            // Overtaken: what came since decides the window's state.
            claim->Remove();
            return false;
        }
        IRecordTranscoder* transcoder = nullptr;
        auto held = m_transcoders.find(winID);
        if (held != m_transcoders.end() && held->second != nullptr) {
            transcoder = held->second;  // of this type, stopped: used again
        } else {
            transcoder = RecordTranscoderRegistry::Create(type, m_context);
            if (transcoder == nullptr) {
                claim->Remove();
                if (limit != nullptr) {
                    FailStartLocked(winID);
                }
                return false;
            }
            m_transcoders[winID] = transcoder;  // in place of a failed start's null
        }
        if (!claim->IsClaimed() || !transcoder->Open(QFile::encodeName(claim->PinnedPath()).constData(), open->GetPort())) {
            claim->Remove();
            StopWindowRecord(winID);
            if (limit != nullptr) {
                m_transcoders[winID] = nullptr;
            }
            return false;
        }
        m_claims[winID] = std::move(claim);
        if (limit != nullptr) {
            FileLimitLocked(winID, *limit);
        }
        channel = open->GetChannel();
        streamType = open->GetStreamType();
    }
    RequestKeyFrame(channel, streamType);
    return true;
}

void CRecordVideoCtrl::FileLimitLocked(int winID, const Limit& limit)
{
    m_startTimes[winID] = limit.start;
    m_lengths[winID] = limit.minutes;
}

void CRecordVideoCtrl::RequestKeyFrame(int channel, int streamType)
{
    auto devices = Foundation::QueryHostService<IDeviceMgr>(m_context, Foundation::TypeName::IDeviceMgr);
    if (!devices) {
        return;
    }
    if (IDevice* device = devices->GetCurrentDevice()) {
        device->MakeKeyFrame(channel, streamType - 2);
    }
}

bool CRecordVideoCtrl::StopWindowRecord(int winID)
{
    QMutexLocker lock(&m_lock);
    ++m_startTurns[winID];  // a start under way files nothing after the stop
    auto held = m_transcoders.find(winID);
    if (held == m_transcoders.end()) {
        return true;
    }
    m_startTimes.erase(winID);
    m_lengths.erase(winID);
    if (held->second == nullptr) {
        m_transcoders.erase(held);
        m_claims.erase(winID);
        return false;  // the last start or recording failed: nothing whole to stop
    }
    const bool whole = held->second->Stop();
    delete held->second;
    m_claims.erase(winID);
    if (whole) {
        m_transcoders.erase(held);
    } else {
        held->second = nullptr;  // the recording failed: the window reports state 2
    }
    return whole;
}

bool CRecordVideoCtrl::stopRecord(const Json::Value& infos)
{
    if (!infos.isArray() || !Foundation::JsonIntMembersFit(infos, {"winID"})) {
        return false;
    }
    bool answer = false;
    for (Json::ArrayIndex i = 0; i < infos.size(); ++i) {
        int winID = 0;
        if (!ReadWindowId(infos[i], &winID)) {
            continue;
        }
        // A recording cut short by a failed write is not answered as a success.
        if (StopWindowRecord(winID)) {
            answer = true;
        }
    }
    return answer;
}

int CRecordVideoCtrl::GetRecordState(int winID)
{
    QMutexLocker lock(&m_lock);
    auto held = m_transcoders.find(winID);
    if (held == m_transcoders.end()) {
        return StateNone;
    }
    if (held->second == nullptr) {
        return StateFailed;
    }
    if (held->second->HasFailed()) {
        // A write failed: the file is closed already; the slot is given back here.
        StopWindowRecord(winID);
        return StateFailed;
    }
    if (!held->second->IsRecording()) {
        return StateNone;
    }
    if (PastLengthLocked(winID)) {
        StopWindowRecord(winID);
    }
    return StateRecording;
}

bool CRecordVideoCtrl::PastLengthLocked(int winID) const
{
    auto started = m_startTimes.find(winID);
    auto length = m_lengths.find(winID);
    return started != m_startTimes.end() && length != m_lengths.end()
           && Now() >= started->second.addSecs(qint64(length->second) * 60);
}

int CRecordVideoCtrl::OnLengthTimer(uint64_t /*timerId*/)
{
    QMutexLocker lock(&m_lock);
    std::vector<int> ended;
    for (const auto& entry : m_transcoders) {
        if (entry.second != nullptr && entry.second->HasFailed()) {
            ended.push_back(entry.first);
        } else if (entry.second != nullptr && entry.second->IsRecording() && PastLengthLocked(entry.first)) {
            ended.push_back(entry.first);
        }
    }
    for (int winID : ended) {
        StopWindowRecord(winID);
    }
    return 1;
}

}  // namespace Tolvane
