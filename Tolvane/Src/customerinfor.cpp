/*
 * Keeps the customer settings in memory as one JSON object and persists them to one group of the
 * settings file. The constructor loads the group and stores the defaults when it has no keys.
 * setConfig checks a whole config before merging it, and resetConfig replaces everything. Each
 * change takes a new generation from m_changed, and StoreLocked waits until a write holding that
 * generation has ended. WriteOnceLocked writes a snapshot outside the lock and advances m_written,
 * m_stored and m_writesEnded. The Get methods copy the value under the lock and convert it
 * outside.
 */
#include "customerinfor.h"

#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <chrono>

#include <foundation/HostCalls.h>
#include <foundation/IniFile.h>
#include <foundation/JsonRead.h>
#include <foundation/StateFile.h>
#include <foundation/TypeNames.h>
#include <foundation/WaitBudgets.h>

#include "filehelpers.h"
#include "jsonhelper.h"
#include "logfacade.h"

namespace Tolvane {

namespace {

const char kGroup[] = "CustomerInfo";

static_assert(CCustomerInfor::kMaxFileBytes == static_cast<qint64>(Foundation::kStateFileLimit),
              "the settings file is read with the state-file bound");

bool IsStorableKey(const std::string& key)
{
    if (key.empty() || key.size() > static_cast<size_t>(CCustomerInfor::kMaxKeyBytes)) {
        return false;
    }
    for (const char c : key) {
        // Control characters, non-ASCII bytes and path separators are refused; a '/' would make a
        // nested key in the group.
        if (c < 0x20 || c > 0x7e || c == '/' || c == '\\') {
            return false;
        }
    }
    return true;
}

bool IsStorableValue(const Json::Value& value)
{
    // Measured as compact JSON text; the check admits up to kMaxValueBytes + 1 bytes.
    return Foundation::JsonFastText(value).size() <= static_cast<size_t>(CCustomerInfor::kMaxValueBytes) + 1;
}

}  // namespace

CCustomerInfor::CCustomerInfor(HostContext* context, const char* /*argument*/) : m_context(context)
{
    static const char* const kSetNames[] = {"config"};
    static const char* const kGetNames[] = {"key"};
    m_methods.push_back(Foundation::MakeComMethod(this, &CCustomerInfor::setConfig, kSetNames, true));
    Foundation::RegisterHostMethod(m_context, "setConfig", m_methods.back());
    m_methods.push_back(Foundation::MakeComMethod(this, &CCustomerInfor::getConfig, kGetNames, true));
    Foundation::RegisterHostMethod(m_context, "getConfig", m_methods.back());
    m_methods.push_back(Foundation::MakeComMethod(this, &CCustomerInfor::resetConfig, true));
    Foundation::RegisterHostMethod(m_context, "resetConfig", m_methods.back());

    bool empty = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // A file that is not a regular file of one name and bounded size is reported and
        // read as empty; it is never written (see WriteGroup).
        const IniFile file = IniFile::Read(SettingsFilePath());
        const QString group = QString::fromLatin1(kGroup) + QLatin1Char('/');
        QStringList keys = file.GroupKeys(QString::fromLatin1(kGroup));
        // Keys holding '/' belong to subgroups and are left out of the settings.
        keys.erase(std::remove_if(keys.begin(), keys.end(),
                                  [](const QString& key) { return key.contains(QLatin1Char('/')); }),
                   keys.end());
        for (const QString& key : keys) {
            Json::Value value;
            CJsonHelper::ConvertQVarianToJson(file.value(group + key), value);
            m_settings[key.toStdString()] = value;
        }
        empty = keys.isEmpty();
    }
    if (empty) {
        // Called after the lock is released, since resetConfig takes m_lock and std::mutex is not
        // recursive.
        resetConfig();
    }
}

CCustomerInfor::~CCustomerInfor()
{
    for (Foundation::IComInterface* method : m_methods) {
        delete method;
    }
}

void CCustomerInfor::CreateSvrObject(HostContext* context, const char* argument)
{
    TOLVANE_TRACE("Tolvane", "Tolvane::CreateSvrObject", "CreateSvrObject");
    Foundation::CreateSvrObject<CCustomerInfor, ICustomerInfor>(context, argument,
                                                                Foundation::TypeName::ICustomerInfor);
}

QString CCustomerInfor::SettingsFilePath()
{
    return QStringLiteral("./config/setting.ini");
}

Json::Value CCustomerInfor::DefaultSettings()
{
    const std::string folder = GetAppDirPath().toStdString();
    Json::Value defaults(Json::objectValue);
    defaults["ManulRecordPath"] = folder + "/video";
    defaults["ManulRecordLength"] = 5;
    defaults["ManulSnapPath"] = folder + "/pictures";
    defaults["ManulSnapNum"] = 1;
    defaults["ManulSnapInterval"] = 1;
    defaults["DownloadPath"] = folder + "/download";
    return defaults;
}

bool CCustomerInfor::setConfig(const Json::Value& config)
{
    if (!config.isObject()) {
        return false;
    }
    const std::vector<std::string> names = Foundation::JsonMemberNames(config);
    for (const std::string& name : names) {
        // Every name is checked before anything is stored, so one bad key or oversized value
        // leaves the settings untouched.
        if (!IsStorableKey(name) || !IsStorableValue(Foundation::JsonMember(config, name))) {
            return false;
        }
    }
    std::unique_lock<std::mutex> lock(m_lock);
    int added = 0;
    for (const std::string& name : names) {
        // Only names not stored yet count: with 62 keys stored and three names of which one
        // exists, 62 + 2 = 64 passes, while three new names (65) are refused.
        added += Foundation::JsonFind(m_settings, name) == nullptr ? 1 : 0;
    }
    if (Foundation::JsonMemberCount(m_settings) + added > kMaxKeys) {
        return false;
    }
    for (const std::string& name : names) {
        m_settings[name] = Foundation::JsonMember(config, name);
    }
    // The generation taken here is this change's; the answer is whether a write holding it
    // succeeded.
    return StoreLocked(lock, ++m_changed);
}

void CCustomerInfor::SetWriteHook(std::function<void()> hook)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_writeHook = std::move(hook);
}

bool CCustomerInfor::StoreLocked(std::unique_lock<std::mutex>& lock, uint64_t generation)
{
    const auto deadline = Foundation::CDeadline::In(Foundation::Budget::kSettingsWrite);
    // Example: A's change is generation 1 and A writes; B (2) and C (3) arrive and wait; when A's
    // write ends m_written is 1, B writes a snapshot holding 3, and C wakes to find m_written 3
    // and returns without writing.
    while (m_written < generation) {
        if (!m_writing) {
            // This caller writes everything changed so far: its own change and those of
            // the callers that came meanwhile and wait.
            WriteOnceLocked(lock);
            continue;
        }
        ++m_waiting;
        // Read before unlocking, so a write that ends between the unlock and the wait still counts
        // as the next one.
        const uint64_t seen = m_writesEnded.Read([](uint64_t ended) { return ended; });
        lock.unlock();
        const bool ended = m_writesEnded.WaitUntil(deadline, [seen](uint64_t ended) { return ended > seen; });
        lock.lock();
        --m_waiting;
        // The deadline passed; a later write will still carry this change.
        if (!ended && m_written < generation) {
            return false;  // in memory; whoever writes next stores it
        }
    }
    // Changes whose callers gave up waiting are not left in memory only.
    while (!m_writing && m_waiting == 0 && m_written < m_changed) {
        WriteOnceLocked(lock);
    }
    // m_stored advances only on success, so a failed write answers false to every caller it held.
    return m_stored >= generation;
}

void CCustomerInfor::WriteOnceLocked(std::unique_lock<std::mutex>& lock)
{
    m_writing = true;
    // The snapshot and its generation are taken together under the lock, so m_written matches what
    // the file received.
    const Json::Value snapshot = m_settings;
    const uint64_t held = m_changed;
    const std::function<void()> hook = m_writeHook;
    lock.unlock();
    if (hook) {
        hook();
    }
    const bool ok = WriteGroup(snapshot);
    lock.lock();
    m_writing = false;
    // Advances even when the write fails, which releases the waiters; their answers come from
    // m_stored.
    m_written = held;
    if (ok) {
        m_stored = held;
    }
    m_writesEnded.Change([](uint64_t& ended) { ++ended; });
}

bool CCustomerInfor::WriteGroup(const Json::Value& settings)
{
    // Read again so the file's other groups, as they are now, are kept.
    IniFile file = IniFile::Read(SettingsFilePath());
    const QString group = QString::fromLatin1(kGroup);
    // Removing the group first drops keys no longer in the settings, such as those a reset
    // removed.
    file.remove(group);
    for (const std::string& name : Foundation::JsonMemberNames(settings)) {
        QVariant stored;
        CJsonHelper::ConvertJsonToQVariant(Foundation::JsonMember(settings, name), stored);
        file.setValue(group + QLatin1Char('/') + QString::fromStdString(name), stored);
    }
    return file.SaveOrReport();
}

Json::Value CCustomerInfor::getConfig(const std::string& key)
{
    Json::Value answer(Json::objectValue);
    answer["key"] = key;
    std::lock_guard<std::mutex> guard(m_lock);
    // Filled under the lock; the key is echoed even when no value is stored under it.
    answer["value"] = SettingLocked(key);
    return answer;
}

bool CCustomerInfor::resetConfig()
{
    // Built before locking, since it asks for the program's folder.
    const Json::Value defaults = DefaultSettings();
    std::unique_lock<std::mutex> lock(m_lock);
    m_settings = defaults;
    return StoreLocked(lock, ++m_changed);
}

Json::Value CCustomerInfor::SettingLocked(const std::string& key) const
{
    return Foundation::JsonMember(m_settings, key);
}

int CCustomerInfor::GetInt(const std::string& key, int defaultValue)
{
    Json::Value value;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        value = SettingLocked(key);
    }
    // Numbers go through JsonToInt, true and false give 1 and 0, and text is parsed in base 10, so
    // "12" gives 12 and "12a" the default.
    if (Foundation::JsonIsNumber(value)) {
        return Foundation::JsonToInt(value, defaultValue);
    }
    if (value.isBool()) {
        return value.asBool() ? 1 : 0;
    }
    if (value.isString()) {
        bool ok = false;
        const int number = QString::fromStdString(value.asString()).toInt(&ok, 10);
        return ok ? number : defaultValue;
    }
    return defaultValue;
}

bool CCustomerInfor::GetBool(const std::string& key, bool defaultValue)
{
    Json::Value value;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        value = SettingLocked(key);
    }
    if (value.isBool()) {
        return value.asBool();
    }
    // After a restart a stored boolean comes back from the file as its text.
    if (value.isString()) {
        const std::string text = value.asString();
        if (text == "true") {
            return true;
        }
        if (text == "false") {
            return false;
        }
    }
    return defaultValue;
}

std::string CCustomerInfor::GetString(const std::string& key, const std::string& defaultValue)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const Json::Value value = SettingLocked(key);
    // Only text counts: a stored number 5 yields the default, not "5".
    return value.isString() ? value.asString() : defaultValue;
}

}  // namespace Tolvane
