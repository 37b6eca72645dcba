// The customer settings: the page's "setConfig", "getConfig" and "resetConfig", the typed
// lookups of the other services, and the round trip through ./config/setting.ini, also
// after a restart (when every value comes back from the file as text).

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <foundation/HostCalls.h>
#include <foundation/JsonRead.h>
#include <foundation/TypeNames.h>

#include <tolvane/ICustomerInfor.h>

#include "TestHost.h"
#include "customerinfor.h"

namespace {

using Tolvane::ICustomerInfor;

// Parses the text and records a non-fatal failure that names the text when it does not parse, then
// returns whatever value was filled, so the test goes on with it.
Json::Value Parse(const std::string& text)
{
    Json::Value value;
    EXPECT_TRUE(Foundation::JsonParse(text, value)) << text;
    return value;
}

// The group as the file holds it, read by a settings reader of its own.
std::map<std::string, std::string> StoredGroup(const QString& folder)
{
    // A reader of its own, apart from the service, shows what the file really holds. Every value
    // comes back as text whatever type it was saved with, so expectations compare strings. A
    // missing file or a missing group gives an empty map.
    std::map<std::string, std::string> stored;
    QSettings file(folder + "/config/setting.ini", QSettings::IniFormat);
    file.beginGroup("CustomerInfo");
    // childKeys lists only the keys directly in the group, so other groups of the file never enter
    // the map.
    for (const QString& key : file.childKeys()) {
        stored[key.toStdString()] = file.value(key).toString().toStdString();
    }
    return stored;
}

// Each test runs in a temporary folder of its own, made the working directory, because the service
// works on the relative path ./config/setting.ini, as its log lines show.
class CustomerSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Kept so TearDown can make the earlier working directory current again.
        m_previous = QDir::currentPath();
        m_folder = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(m_folder->isValid());
        // From here on the relative settings path points into this test's empty folder, so no test
        // sees another test's file.
        ASSERT_TRUE(QDir::setCurrent(m_folder->path()));
    }
    void TearDown() override
    {
        // The service reference is dropped before the host is cleared and destroyed, the same
        // order Start uses before it makes a new host.
        m_service.reset();
        if (m_host) {
            m_host->ClearMethods();
            m_host->ClearObjects();
            m_host.reset();
        }
        // The working directory moves back before the fixture's members are destroyed, which
        // removes the temporary folder.
        QDir::setCurrent(m_previous);
    }

    QString Folder() const { return m_folder->path(); }

    // Starts the service through a fresh host, as the module does.
    void Start()
    {
        // Start also runs from Restart. The earlier service and the earlier host's methods and
        // objects are released first, so the new host starts empty and the query below can find
        // only the object made next.
        m_service.reset();
        if (m_host) {
            m_host->ClearMethods();
            m_host->ClearObjects();
        }
        m_host = std::make_unique<testsupport::TestHost>();
        // The settings are read when the object is made, as the tests show: a file written after
        // Start is only seen at the next save. So WriteFile must come before Start whenever the
        // content should count.
        Tolvane::CCustomerInfor::CreateSvrObject(m_host->Context(), "");
        m_service = m_host->QueryService<ICustomerInfor>(Foundation::TypeName::ICustomerInfor);
        ASSERT_TRUE(m_service);
    }

    // A new process over the same file: the file is carried into a new folder (which this
    // process has never read) and the service starts there.
    void Restart()
    {
        // A second temporary folder, so the new service can find nothing but the bytes of the
        // file. This is why every value after a restart comes back as text.
        auto next = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(next->isValid());
        ASSERT_TRUE(QDir(next->path()).mkpath("config"));
        // QFile::copy needs the source to exist, so Restart only works after the first service
        // wrote the file. The target folder is new, so no existing target stops the copy.
        ASSERT_TRUE(QFile::copy(Folder() + "/config/setting.ini", next->path() + "/config/setting.ini"));
        ASSERT_TRUE(QDir::setCurrent(next->path()));
        // Replacing m_folder destroys the old QTemporaryDir and removes the old folder. The
        // working directory has already moved to the new one.
        m_folder = std::move(next);
        Start();
    }

    void WriteFile(const char* text)
    {
        // mkpath also succeeds when the folder is already there, so WriteFile can run more than
        // once in a test.
        ASSERT_TRUE(QDir(Folder()).mkpath("config"));
        QFile file(Folder() + "/config/setting.ini");
        // WriteOnly truncates an existing file. ASaveKeepsTheOtherGroups uses this to rewrite the
        // file under a running service.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    // Sends a page method through the host with parameters as JSON text and returns the reply's
    // "result" member.
    Json::Value Result(const std::string& method, const std::string& params)
    {
        const std::string reply = m_host->CallMethod(method, params);
        const Json::Value root = Parse(reply);
        return Foundation::JsonMember(root, "result");
    }
    // Builds {"key": key} and asks getConfig. An unknown key answers a null value, so isNull()
    // marks a key that is not set.
    Json::Value Value(const std::string& key)
    {
        // Starting from objectValue makes the parameters an object even before the member is set.
        Json::Value params(Json::objectValue);
        params["key"] = key;
        return Foundation::JsonMember(Result("getConfig", Foundation::JsonFastText(params)), "value");
    }

    ICustomerInfor& Service() { return *m_service; }

private:
    QString m_previous;
    // Held by pointer so Restart can swap in a new folder while the fixture lives on.
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<testsupport::TestHost> m_host;
    Foundation::CSharedPtr<ICustomerInfor> m_service;
};

TEST_F(CustomerSettings, MissingGroupGetsTheDefaultsWritten)
{
    // The file exists but holds another group only, so the service finds no CustomerInfo group.
    WriteFile("[App]\nlocalData=x\n");
    Start();
    const std::string app = QCoreApplication::applicationDirPath().toStdString();
    // The six defaults as the file holds them: numbers as text and paths joined to the program's
    // own folder.
    const std::map<std::string, std::string> expected = {
        {"DownloadPath", app + "/download"}, {"ManulRecordLength", "5"}, {"ManulRecordPath", app + "/video"},
        {"ManulSnapInterval", "1"},          {"ManulSnapNum", "1"},      {"ManulSnapPath", app + "/pictures"},
    };
    EXPECT_EQ(StoredGroup(Folder()), expected);
    // The running service answers the default as the number 5 even though the file holds the text
    // "5".
    EXPECT_EQ(Value("ManulRecordLength"), Json::Value(5));
    EXPECT_EQ(Value("ManulSnapPath"), Json::Value(app + "/pictures"));
    // Other groups of the file stay.
    QSettings file(Folder() + "/config/setting.ini", QSettings::IniFormat);
    // "App/localData" is the group/key form of QSettings, so this reads the untouched [App] group.
    EXPECT_EQ(file.value("App/localData").toString(), "x");
}

TEST_F(CustomerSettings, SetConfigRoundTripsThroughTheFileAcrossARestart)
{
    Start();
    // An object of three keys answers true. Two of them replace defaults and "Beep" is a new key.
    EXPECT_EQ(Result("setConfig",
                     R"({"config": {"ManulRecordLength": 12, "ManulSnapPath": "/data/snaps", "Beep": true}})"),
              Json::Value(true));
    // Before the restart the values keep their JSON types in memory.
    EXPECT_EQ(Value("ManulRecordLength"), Json::Value(12));
    EXPECT_EQ(Value("Beep"), Json::Value(true));

    Restart();
    // After the restart getConfig answers the text "12", because the values came back from the
    // file as strings. The typed lookups below still convert it.
    EXPECT_EQ(Value("ManulRecordLength"), Json::Value("12"));
    EXPECT_EQ(Service().GetInt("ManulRecordLength", 0), 12);
    EXPECT_EQ(Service().GetString("ManulSnapPath", ""), "/data/snaps");
    // GetBool accepts the stored text "true".
    EXPECT_TRUE(Service().GetBool("Beep", false));
    // The group was not empty, so the other settings are what was stored, not reset.
    EXPECT_EQ(Service().GetInt("ManulSnapNum", 0), 1);
    // Six defaults plus "Beep" make 7. ManulRecordLength and ManulSnapPath replaced defaults and
    // added no keys.
    EXPECT_EQ(StoredGroup(Folder()).size(), 7u);
}

TEST_F(CustomerSettings, TypedLookups)
{
    Start();
    // setConfig is called on the interface itself with one key of every JSON kind: integer, real,
    // bool, numeric and other text, null, array and object.
    ASSERT_TRUE(Service().setConfig(Parse(R"({"n": 7, "real": 2.9, "yes": true, "no": false, "text12": "12",
        "abc": "abc", "textTrue": "true", "textFalse": "false", "word": "yes", "nothing": null,
        "list": [1], "object": {"a": 1}, "path": "/x"})")));
    struct IntCase {
        const char* key;
        int expected;
    };
    // Integers answer as they are, the real 2.9 is cut to 2, true and false give 1 and 0, and the
    // text "12" is parsed. Other text, null, an array, an object or an absent key answer the
    // fallback -9.
    for (const IntCase& c : {IntCase{"n", 7}, IntCase{"real", 2}, IntCase{"yes", 1}, IntCase{"no", 0},
                             IntCase{"text12", 12}, IntCase{"abc", -9}, IntCase{"nothing", -9}, IntCase{"list", -9},
                             IntCase{"object", -9}, IntCase{"absent", -9}}) {
        EXPECT_EQ(Service().GetInt(c.key, -9), c.expected) << c.key;
    }
    struct BoolCase {
        const char* key;
        bool fallback;
        bool expected;
    };
    // Bools answer as they are and the texts "true" and "false" are converted. For the text
    // "word", the number 7 and an absent key the expected answer is the fallback passed in.
    for (const BoolCase& c : {BoolCase{"yes", false, true}, BoolCase{"no", true, false},
                              BoolCase{"textTrue", false, true}, BoolCase{"textFalse", true, false},
                              BoolCase{"word", true, true}, BoolCase{"n", false, false}, BoolCase{"absent", true, true}}) {
        EXPECT_EQ(Service().GetBool(c.key, c.fallback), c.expected) << c.key;
    }
    // Only a string value is answered. The number under "n" and an absent key give the fallback
    // "d".
    EXPECT_EQ(Service().GetString("path", "d"), "/x");
    EXPECT_EQ(Service().GetString("n", "d"), "d");
    EXPECT_EQ(Service().GetString("absent", "d"), "d");
}

TEST_F(CustomerSettings, SetConfigRefusesAConfigThatIsNotAnObject)
{
    Start();
    // The group as Start wrote it, to show that a refused call writes nothing.
    const auto before = StoredGroup(Folder());
    // Each config is spliced as raw JSON text into {"config": ...}, so the page sends a number, a
    // string, an array, null and a bool in turn. Every one answers false.
    for (const char* config : {"5", R"("abc")", "[1, 2]", "null", "true"}) {
        EXPECT_EQ(Result("setConfig", std::string(R"({"config": )") + config + "}"), Json::Value(false)) << config;
    }
    EXPECT_EQ(StoredGroup(Folder()), before);
}

TEST_F(CustomerSettings, ResetDropsOtherKeysAndRestoresTheDefaults)
{
    Start();
    // "Foo" lies outside the defaults, while ManulSnapNum overrides one of them.
    ASSERT_TRUE(Service().setConfig(Parse(R"({"Foo": 1, "ManulSnapNum": 9})")));
    // resetConfig takes no parameters, so "null" is sent.
    EXPECT_EQ(Result("resetConfig", "null"), Json::Value(true));
    EXPECT_TRUE(Value("Foo").isNull());
    EXPECT_EQ(Value("ManulSnapNum"), Json::Value(1));
    const auto stored = StoredGroup(Folder());
    // Exactly the six defaults are left. The extra key is gone from the file as well as from
    // memory.
    EXPECT_EQ(stored.size(), 6u);
    EXPECT_EQ(stored.count("Foo"), 0u);
    EXPECT_EQ(stored.at("ManulSnapNum"), "1");
}

TEST_F(CustomerSettings, UnknownKeyAnswersNull)
{
    Start();
    // The reply echoes the key it was asked for, with a null value.
    EXPECT_EQ(Result("getConfig", R"({"key": "nope"})"), Parse(R"({"key": "nope", "value": null})"));
}

TEST_F(CustomerSettings, AStoredGroupIsTakenAsItIs)
{
    // The group holds one number as text and one text that is no number.
    WriteFile("[CustomerInfo]\nManulSnapNum=4\nManulRecordLength=abc\n");
    Start();
    EXPECT_EQ(Service().GetInt("ManulSnapNum", 0), 4);
    // The text "abc" does not convert, so the fallback 5 is answered.
    EXPECT_EQ(Service().GetInt("ManulRecordLength", 5), 5);
    // No default path appears, so a group found in the file gets no defaults merged in.
    EXPECT_TRUE(Value("ManulRecordPath").isNull());
}

TEST_F(CustomerSettings, AFileThatCannotBeWrittenIsReported)
{
    // "config" is a file, so "config/setting.ini" cannot be made.
    QFile blocker(Folder() + "/config");
    // Opening for writing creates an empty regular file named "config", so nothing can be made
    // beneath it.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Start still succeeds. The failure only shows in the false answers of the saves.
    Start();
    EXPECT_FALSE(Service().setConfig(Parse(R"({"ManulSnapNum": 3})")));
    EXPECT_FALSE(Service().resetConfig());
}

TEST_F(CustomerSettings, APageStoresOnlyBoundedKeysAndValues)
{
    Start();
    // With its two quote marks this string's JSON text is exactly kMaxValueBytes long, so the
    // value counts as its JSON text. One more 'v' makes it one byte over.
    const std::string atBound(Tolvane::CCustomerInfor::kMaxValueBytes - 2, 'v');  // quoted: the bound
    // The six defaults and the two keys the cases store before it leave room for this many.
    std::string fullGroup = "{";
    // This makes kMaxKeys - 8 keys, k0 onward. The two keys stored by earlier cases are the
    // 64-byte key and "Big". "Good" is not stored, because its case is refused whole. Six defaults
    // plus those two plus these fill the group to exactly kMaxKeys.
    for (int i = 0; i < Tolvane::CCustomerInfor::kMaxKeys - 8; ++i) {
        // Only the first entry goes without a leading comma, which gives {"k0":1,"k1":1,...}.
        fullGroup += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":1";
    }
    fullGroup += "}";
    // Cases run in order and build on each other. One bad key refuses the whole object, even with
    // a good key beside it. Keys must be 1 to 64 bytes of ASCII without slash, backslash or line
    // break. Values, nested ones too, must stay within the bound. When the group is full, a new
    // key refuses the object, including the known key beside it, while a known key alone is still
    // stored because it only replaces a value.
    const struct {
        const char* what;
        std::string config;
        bool stored;
    } cases[] = {
        {"an empty key", R"({"": 1, "Good": 1})", false},
        {"a key of 65 bytes", "{\"" + std::string(65, 'k') + "\": 1}", false},
        {"a key with a slash", R"({"CustomerInfo/x": 1})", false},
        {"a key with a backslash", R"({"a\\b": 1})", false},
        {"a key with a line break", R"({"a\nb": 1})", false},
        {"a key beyond ASCII", "{\"Kamera\xc3\xa9\": 1}", false},
        {"a value over the bound", "{\"Big\": \"" + atBound + "v\"}", false},
        {"eight megabytes", "{\"Big\": \"" + std::string(8 << 20, 'v') + "\"}", false},
        {"a nested value over the bound", "{\"Big\": [\"" + atBound + "\"]}", false},
        {"a key of 64 bytes", "{\"" + std::string(64, 'k') + "\": 1}", true},
        {"a value at the bound", "{\"Big\": \"" + atBound + "\"}", true},
        {"as many keys as fit", fullGroup, true},
        {"one key too many", R"({"kLast": 1, "ManulSnapNum": 2})", false},
        {"a known key when the group is full", R"({"ManulSnapNum": 3})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Taken per case, so a refused case is compared with the file as it stood just before it.
        const auto before = StoredGroup(Folder());
        const Json::Value config = Parse(c.config);
        std::map<std::string, Json::Value> held;
        // The getConfig answer of every key the case names is kept. A refused call must then
        // change nothing in memory either, including ManulSnapNum in the "one key too many" case.
        for (const std::string& key : config.getMemberNames()) {
            held[key] = Value(key);
        }
        Json::Value params(Json::objectValue);
        params["config"] = config;
        // The whole request goes through the page as text, so the eight-megabyte case sends a
        // request of that size.
        EXPECT_EQ(Result("setConfig", Foundation::JsonFastText(params)), Json::Value(c.stored));
        if (!c.stored) {
            // Refused whole: nothing of it in memory or in the file.
            EXPECT_EQ(StoredGroup(Folder()), before);
            for (const auto& entry : held) {
                EXPECT_EQ(Value(entry.first), entry.second) << entry.first;
            }
        }
    }
    // Full to exactly kMaxKeys. The last stored case replaced ManulSnapNum and added no key.
    EXPECT_EQ(StoredGroup(Folder()).size(), std::size_t(Tolvane::CCustomerInfor::kMaxKeys));
    // "Big" keeps the value at the bound. The later over-bound values for it were refused.
    EXPECT_EQ(Service().GetString("Big", ""), atBound);
}

// A burst of calls writes the file about twice, and the file ends with every value.
TEST_F(CustomerSettings, ABurstOfCallsSharesItsWrites)
{
    Start();
    // SetWriteHook is a member of the concrete class, not of the interface, hence the cast. A null
    // result would mean another type stands behind the interface.
    auto* service = dynamic_cast<Tolvane::CCustomerInfor*>(&Service());
    ASSERT_NE(service, nullptr);
    std::mutex mutex;
    std::condition_variable changed;
    int writes = 0;
    bool held = true;
    // The hook runs on the thread that writes the file, once per write. It holds the mutex while
    // counting. wait_for releases the mutex while it waits, so the main thread can take it.
    service->SetWriteHook([&] {
        std::unique_lock<std::mutex> lock(mutex);
        ++writes;
        // Wakes the main thread, which waits for the first write below.
        changed.notify_all();
        // The first write waits until the whole burst is in memory.
        changed.wait_for(lock, std::chrono::seconds(30), [&] { return !held; });
    });

    constexpr int kCalls = 30;
    // char rather than bool. The threads write different elements at the same time, and
    // std::vector<bool> packs them into shared bits, which would race. Element 0 is the first
    // caller and 1 to kCalls the rest.
    std::vector<char> answers(kCalls + 1, 0);
    std::vector<std::thread> callers;
    const auto set = [&](int i) {
        Json::Value config(Json::objectValue);
        config["k" + std::to_string(i)] = i;
        answers[i] = Service().setConfig(config) ? 1 : 0;
    };
    // The first caller starts alone. Its write stops in the hook, and waiting for writes == 1
    // makes sure every later call comes while a write is in progress.
    callers.emplace_back(set, 0);
    {
        std::unique_lock<std::mutex> lock(mutex);
        // A 30-second bound makes a broken hook fail the test rather than hang it.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return writes == 1; }));
    }
    for (int i = 1; i <= kCalls; ++i) {
        callers.emplace_back(set, i);
    }
    // Every call's value is in memory while the first write is held.
    for (int i = 1; i <= kCalls; ++i) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Polls getConfig for each key until it shows or the deadline passes. getConfig answering
        // while a write is held shows that values reach memory before the file.
        while (Value("k" + std::to_string(i)).isNull() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Releasing the first write lets it finish. All changes that came meanwhile then go into
        // one more write, so the count ends at 2.
        held = false;
        changed.notify_all();
    }
    for (std::thread& caller : callers) {
        caller.join();
    }
    // The hook captures locals by reference, so it is removed before they go out of scope and no
    // later write can call it.
    service->SetWriteHook(nullptr);

    // The held write and one shared write for all 30 later calls.
    EXPECT_EQ(writes, 2);
    // Every caller answers true, also those whose values only reached the file with the shared
    // write.
    EXPECT_EQ(answers, std::vector<char>(kCalls + 1, 1));
    const auto stored = StoredGroup(Folder());
    for (int i = 0; i <= kCalls; ++i) {
        // Stored as text, like every value of the file.
        EXPECT_EQ(stored.at("k" + std::to_string(i)), std::to_string(i));
    }
}

// What stands at a name, as lstat and the bytes show it: a change to it shows as a difference.
std::string Describe(const QString& path)
{
    // lstat rather than stat, so a symbolic link is described as itself and not followed.
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        return "absent";
    }
    if (S_ISLNK(info.st_mode)) {
        // The target is part of the description, so pointing the link elsewhere shows as a
        // difference.
        return "link to " + QFile::symLinkTarget(path).toStdString();
    }
    // A pipe is sorted out before any open, because opening a named pipe for reading waits for a
    // writer.
    if (S_ISFIFO(info.st_mode)) {
        return "pipe";
    }
    if (S_ISDIR(info.st_mode)) {
        // The count of entries shows anything added inside a folder.
        return "folder of " + std::to_string(QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return "unreadable";
    }
    // The link count tells a hard link with two names from a plain file. The bytes show any write.
    return "file, " + std::to_string(info.st_nlink) + " names: " + file.readAll().toStdString();
}

// The settings file is another program's to change, so it is untrusted: anything at its
// place other than a regular file of one name and bounded size is reported, read as empty
// (the defaults hold), and never written or replaced; nothing waits on it.
TEST_F(CustomerSettings, ASettingsFileThatIsNotAPlainFileIsReportedAndLeftAsItIs)
{
    // A read of this would answer ManulSnapNum 9 instead of the default 1, so the lookups below
    // show whether it was read.
    const QByteArray target = "[CustomerInfo]\nManulSnapNum=9\n";
    // Each case puts something at the settings path. "outside" is a regular file in another
    // temporary folder, holding the target text.
    const struct {
        const char* what;
        std::function<void(const QString& path, const QString& outside)> make;
    } cases[] = {
        {"a link to a file outside", [](const QString& path, const QString& outside) {
             ASSERT_TRUE(QFile::link(outside, path));
         }},
        {"a named pipe", [](const QString& path, const QString&) {
             ASSERT_EQ(::mkfifo(QFile::encodeName(path), 0600), 0);
         }},
        {"a hard link to a file outside", [](const QString& path, const QString& outside) {
             // A hard link is a regular file with a second name, so only its link count of 2 sets
             // it apart.
             ASSERT_EQ(::link(QFile::encodeName(outside), QFile::encodeName(path)), 0);
         }},
        {"a file over the size bound", [](const QString& path, const QString&) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write("[CustomerInfo]\nManulSnapNum=9\n");
             // kMaxFileBytes line breaks after a valid group put the file over the size bound
             // while it stays readable INI with the group at its top.
             file.write(QByteArray(Tolvane::CCustomerInfor::kMaxFileBytes, '\n'));
         }},
        {"a folder", [](const QString& path, const QString&) { ASSERT_TRUE(QDir().mkpath(path)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new outside folder per case, removed at the end of the iteration.
        QTemporaryDir outsideFolder;
        ASSERT_TRUE(outsideFolder.isValid());
        const QString outside = outsideFolder.path() + "/other.ini";
        {
            QFile file(outside);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(target);
        }
        ASSERT_TRUE(QDir(Folder()).mkpath("config"));
        const QString path = Folder() + "/config/setting.ini";
        c.make(path, outside);
        // Both the path and the outside file are described first, to show that neither was
        // written, written through or replaced.
        const std::string before = Describe(path);
        const std::string outsideBefore = Describe(outside);

        // The service reports on standard error, which is captured for the checks of the log
        // below.
        testing::internal::CaptureStderr();
        Start();  // returns: nothing waits on the pipe
        // ManulSnapNum is the default 1 and not the 9 the outside file holds.
        EXPECT_EQ(Service().GetInt("ManulSnapNum", 0), 1);  // the defaults, not what it held
        EXPECT_EQ(Service().GetInt("ManulRecordLength", 0), 5);
        // Both saves are refused rather than replacing what stands at the path.
        EXPECT_FALSE(Service().setConfig(Parse(R"({"ManulSnapNum": 4})")));
        EXPECT_FALSE(Service().resetConfig());
        const std::string log = testing::internal::GetCapturedStderr();
        // "not read" comes from Start and "not saved" from the refused saves.
        EXPECT_NE(log.find("Settings not read: ./config/setting.ini"), std::string::npos) << log;
        EXPECT_NE(log.find("Settings not saved: ./config/setting.ini"), std::string::npos) << log;

        EXPECT_EQ(Describe(path), before);
        EXPECT_EQ(Describe(outside), outsideBefore);
        // QDir::System also lists pipes and broken links, so nothing at all is left beside the
        // name, such as a temporary file from a write.
        EXPECT_EQ(QDir(Folder() + "/config").entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
                  QStringList{"setting.ini"});  // no leftover of a write
        // The config folder goes, so the next case builds its own.
        QDir(Folder() + "/config").removeRecursively();
    }
}

// A write replaces the group only: the file's other groups, as another program left them
// since the service read the file, are kept.
TEST_F(CustomerSettings, ASaveKeepsTheOtherGroups)
{
    // The service reads the group with its extra key "Old".
    WriteFile("[App]\nlocalData=x\n[CustomerInfo]\nManulSnapNum=4\nOld=1\n");
    Start();
    // Changed after Start as another program would: [App] gets a new value and [Player] is added,
    // while the group stays as it was.
    WriteFile("[App]\nlocalData=y\n[CustomerInfo]\nManulSnapNum=4\nOld=1\n[Player]\nvolume=80\n");
    // The save writes the group from memory and keeps the file's other groups as they stand when
    // it saves.
    ASSERT_TRUE(Service().setConfig(Parse(R"({"ManulSnapNum": 6})")));
    QSettings file(Folder() + "/config/setting.ini", QSettings::IniFormat);
    EXPECT_EQ(file.value("App/localData").toString(), "y");
    EXPECT_EQ(file.value("Player/volume").toInt(), 80);
    // "Old" stays, since it was in the group read at Start, and no defaults come in, since the
    // group existed.
    const std::map<std::string, std::string> expected = {{"ManulSnapNum", "6"}, {"Old", "1"}};
    EXPECT_EQ(StoredGroup(Folder()), expected);
}

}  // namespace
