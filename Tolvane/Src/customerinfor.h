#pragma once
// The customer settings service: the recording, snapshot and download settings of group
// "CustomerInfo" in "./config/setting.ini" (relative to the working directory), mirrored in
// a JSON object, published to the page and read by the recording and snapshot services.
// One lock guards the object; it is never held while calling out or writing the file.
//
// What a page may store is bounded: at most kMaxKeys keys in the group, a key of 1 to
// kMaxKeyBytes printable ASCII characters other than '/' and '\\', a value of at most
// kMaxValueBytes as compact JSON text. A config that breaks a bound is refused whole.
// Writes are coalesced: a call returns once a write that holds its values has ended (its
// answer is that write's), and calls made while a write runs share the next one, so a
// burst rewrites the file about twice. The file is read and written as a state file
// (foundation/IniFile.h): only a regular file of one name, not a link, of at most
// kMaxFileBytes is read; anything else at its place is reported, read as empty (so the
// defaults hold) and never written, and every write of it fails.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <QString>

#include <json/value.h>

#include <foundation/ComMethod.h>
#include <foundation/HostContext.h>
#include <foundation/Wait.h>

#include <tolvane/ICustomerInfor.h>

namespace Tolvane {

class CCustomerInfor final : public ICustomerInfor {
public:
    static constexpr int kMaxKeys = 64;
    static constexpr int kMaxKeyBytes = 64;
    static constexpr int kMaxValueBytes = 4096;
    static constexpr qint64 kMaxFileBytes = 1024 * 1024;

    CCustomerInfor(HostContext* context, const char* argument);
    ~CCustomerInfor() override;
    CCustomerInfor(const CCustomerInfor&) = delete;
    CCustomerInfor& operator=(const CCustomerInfor&) = delete;

    // Creates the service and registers it as "class Tolvane::ICustomerInfor".
    static void CreateSvrObject(HostContext* context, const char* argument);

    // The settings file, relative to the working directory.
    static QString SettingsFilePath();
    // The defaults, with the program's folder as Qt reports it.
    static Json::Value DefaultSettings();

    bool setConfig(const Json::Value& config) override;
    Json::Value getConfig(const std::string& key) override;
    bool resetConfig() override;
    int GetInt(const std::string& key, int defaultValue) override;
    bool GetBool(const std::string& key, bool defaultValue) override;
    std::string GetString(const std::string& key, const std::string& defaultValue) override;

    // Runs before each write of the file, outside the lock (tests hold a write with it).
    void SetWriteHook(std::function<void()> hook);

private:
    // With the lock held: waits until a write that holds generation `generation` has
    // ended, doing the write itself when none runs. True when such a write succeeded.
    bool StoreLocked(std::unique_lock<std::mutex>& lock, uint64_t generation);
    // With the lock held (released while writing): writes the settings as they are now.
    void WriteOnceLocked(std::unique_lock<std::mutex>& lock);
    // Rewrites the group with `settings`; no lock held.
    static bool WriteGroup(const Json::Value& settings);
    Json::Value SettingLocked(const std::string& key) const;

    HostContext* m_context;
    std::mutex m_lock;
    Json::Value m_settings{Json::objectValue};
    uint64_t m_changed = 0;   // generation of the last change
    uint64_t m_written = 0;   // generation the last ended write held
    uint64_t m_stored = 0;    // generation the last successful write held
    bool m_writing = false;
    // Counts the writes that ended (each under m_lock too): a caller waits for the next one
    // without m_lock.
    Foundation::CWaitable<uint64_t> m_writesEnded{0};
    int m_waiting = 0;        // callers waiting for a write
    std::function<void()> m_writeHook;
    std::vector<Foundation::IComInterface*> m_methods;  // published, owned
};

}  // namespace Tolvane
