#pragma once
// A device logged in to the scripted device library, served to the services through a
// device manager in the test host, and a temporary folder for downloaded files.

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include <QTemporaryDir>

#include <foundation/HostCalls.h>
#include <foundation/JsonRead.h>
#include <foundation/TypeNames.h>
#include <foundation/WritePolicy.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QThread>

#include "demodevicecopy.h"
#include "fakedevice.h"
#include "streamsink.h"
#include "userfolders.h"

namespace dltest {

// Replaces the host's rule; no folders means the user chose nothing. userFolders take new files
// only.
inline void ChooseFolders(HostContext* context, const QStringList& folders, const QStringList& userFolders = {})
{
    testsupport::RegisterUserFolders(context, folders, userFolders);
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Waits until the condition holds; false when it did not within a backstop generous enough
// for a busy machine.
inline bool WaitFor(const std::function<bool()>& condition)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        QThread::msleep(2);
    }
    return true;
}

inline Json::Value Parse(const std::string& text)
{
    Json::Value value;
    Foundation::JsonParse(text, value);
    return value;
}

class DownloadTest : public devtest::ScriptedDeviceTest {
protected:
    void SetUp() override
    {
        devtest::ScriptedDeviceTest::SetUp();
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(testsupport::RegisterDeviceMgr(Context(), &Device()));
        // The test's folder stands for one of the user's folders: new files go there.
        ChooseFolders(Context(), {}, {m_dir.path()});
    }
    std::string Folder() const { return m_dir.path().toStdString(); }

private:
    QTemporaryDir m_dir;
};

}  // namespace dltest
