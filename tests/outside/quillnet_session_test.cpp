// Logins, transparent requests, configuration watching and remote files of the simulated device.
#include "sim_fixture.h"

#include <chrono>
#include <cstring>
#include <thread>

using namespace simtest;

namespace {

// Expected results for one login; lockLeft is checked only when the expected error is
// QN_LOGIN_BAD_PASSWORD, and lockedSeconds only when it is QN_LOGIN_LOCKED.
struct LoginCase {
    const char *address;
    int port;
    const char *user;
    const char *password;
    int error;
    int lockLeft;
    int lockedSeconds;
};

class LoginTest : public SimTest, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(LoginTest, AnswersHandleOrErrorWithReadBacks)
{
    const LoginCase &c = GetParam();
    qn_device_info info;
    // Filling info with 0xEE means a field the login leaves unwritten fails its check instead of
    // passing as zero.
    std::memset(&info, 0xEE, sizeof info);
    int error = -1;
    int cap = 0;
    const qn_handle h = CLIENT_LoginEx2(c.address, uint16_t(c.port), c.user, c.password, 0, &cap, &info, &error);
    EXPECT_EQ(error, c.error);
    if (c.error == 0) {
        EXPECT_NE(h, 0);
        EXPECT_STREQ(info.serial, "T-1");
        EXPECT_EQ(CLIENT_Logout(h), 1);
        // A handle counts only once: the second logout of it returns 0.
        EXPECT_EQ(CLIENT_Logout(h), 0);   // already gone
    } else {
        EXPECT_EQ(h, 0);
        // Every failed login reports the single last error QN_ERR_LOGIN; the specific reason comes
        // only through the error out-parameter.
        EXPECT_EQ(CLIENT_GetLastError(), uint32_t(QN_ERR_LOGIN));
        if (c.error == QN_LOGIN_BAD_PASSWORD) {
            EXPECT_EQ(info.lock_left, c.lockLeft);
        }
        if (c.error == QN_LOGIN_LOCKED) {
            EXPECT_EQ(info.locked_seconds, c.lockedSeconds);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LoginTest, ::testing::Values(
    LoginCase{"127.0.0.1", kPort, "admin", "admin123", 0, 0, 0},
    LoginCase{"127.0.0.1", kPort, "admin", "wrong", QN_LOGIN_BAD_PASSWORD, 4, 0},
    LoginCase{"127.0.0.1", kPort, "nobody", "admin123", QN_LOGIN_NO_USER, 0, 0},
    LoginCase{"127.0.0.1", kPort, "locked", "x", QN_LOGIN_LOCKED, 0, 30},
    LoginCase{"127.0.0.1", kPort, "busy", "x", 7, 0, 0},
    LoginCase{"127.0.0.1", kPort + 1, "admin", "admin123", QN_LOGIN_UNREACHABLE, 0, 0},
    LoginCase{"127.0.0.2", kPort, "admin", "admin123", QN_LOGIN_NO_USER, 0, 0}));

// The device counts wrong passwords: the tries left go down, a login starts the count again,
// and once the tries are used up the account is locked (the right password too) until the
// lock has run out.
TEST_F(SimTest, WrongPasswordsCountDownAndLockTheAccount)
{
    struct Attempt {
        const char *password;
        int error;
        int lockLeft;
        int lockedSeconds;
    };
    // Trace for "guard": the first wrong password leaves 2 tries, the second leaves 1, and a right
    // login resets the count. Then two wrong passwords give 2 and 1 again, the third locks the
    // account for 1 second, and even the right password is refused during the lock.
    const Attempt attempts[] = {
        {"wrong", QN_LOGIN_BAD_PASSWORD, 2, 0}, {"wrong", QN_LOGIN_BAD_PASSWORD, 1, 0},
        {"right", 0, 0, 0},
        {"wrong", QN_LOGIN_BAD_PASSWORD, 2, 0}, {"wrong", QN_LOGIN_BAD_PASSWORD, 1, 0},
        {"wrong", QN_LOGIN_LOCKED, 0, 1},       {"right", QN_LOGIN_LOCKED, 0, 1},
    };
    // Zeroing info each time lets the expected zeros in lock_left and locked_seconds check that
    // the login left those fields at zero.
    auto attempt = [](const char *password, qn_device_info &info, int &error) {
        std::memset(&info, 0, sizeof info);
        error = -1;
        int cap = 0;
        return CLIENT_LoginEx2("127.0.0.1", uint16_t(kPort), "guard", password, 0, &cap, &info, &error);
    };
    for (size_t i = 0; i < sizeof attempts / sizeof attempts[0]; ++i) {
        const Attempt &a = attempts[i];
        SCOPED_TRACE(i);
        qn_device_info info;
        int error = 0;
        const qn_handle h = attempt(a.password, info, error);
        EXPECT_EQ(error, a.error);
        EXPECT_EQ(info.lock_left, a.lockLeft);
        EXPECT_EQ(info.locked_seconds, a.lockedSeconds);
        // Only successful logins are logged out, so no session of "guard" stays open into the next
        // attempt.
        if (h != 0)
            EXPECT_EQ(CLIENT_Logout(h), 1);
    }
    // The other users are not counted against.
    const qn_handle admin = Login();
    // The admin login succeeds even while "guard" is locked.
    EXPECT_NE(admin, 0);

    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the lock's one second
    qn_device_info info;
    int error = 0;
    // The sleep is past the 1-second lock, so the right password is accepted again.
    const qn_handle h = attempt("right", info, error);
    EXPECT_EQ(error, 0);
    EXPECT_NE(h, 0);
}

TEST_F(SimTest, QuerySystemInfoFillsAbilityRecord)
{
    const qn_handle h = Login();
    std::vector<char> record(2048, 0);
    int length = 0;
    ASSERT_EQ(CLIENT_QuerySystemInfo(h, QN_SYSINFO_ABILITY, record.data(), 2048, &length), 1);
    int32_t value = 0;
    // memcpy reads the 32-bit field at byte offset 260 without relying on the buffer's alignment.
    std::memcpy(&value, record.data() + 260, 4);
    EXPECT_EQ(value, 2);
    // A 100-byte buffer is refused with 0, so the ability record needs more room than that.
    EXPECT_EQ(CLIENT_QuerySystemInfo(h, QN_SYSINFO_ABILITY, record.data(), 100, &length), 0);
    // A handle that is not a login fails the query.
    EXPECT_EQ(CLIENT_QuerySystemInfo(h + 100, QN_SYSINFO_ABILITY, record.data(), 2048, &length), 0);
}

// Sends one request and returns the answer text, or "FAIL".
std::string Transmit(qn_handle login, const std::string &request, uint32_t bufferSize = 1 << 20)
{
    // Prefilling with 'x' makes the strlen check below prove that the answer is NUL-terminated
    // inside the buffer and that answer_length excludes the terminator.
    std::vector<char> buffer(bufferSize, 'x');
    qn_transmit_in in{sizeof(qn_transmit_in), 1, request.c_str(), uint32_t(request.size()), {0, 0}};
    qn_transmit_out out{sizeof(qn_transmit_out), buffer.data(), bufferSize, 0, 0};
    // The last argument is a 3000 ms wait; a false return becomes the text "FAIL".
    if (!CLIENT_TransmitInfoForWebEx(login, &in, &out, 3000))
        return "FAIL";
    EXPECT_EQ(std::strlen(buffer.data()), out.answer_length);
    return buffer.data();
}

TEST_F(SimTest, TransparentRequestsAnswerFromTheTable)
{
    const qn_handle h = Login();
    // The order matters because the device keeps state. findNextFile answers found 1, then 0, then
    // 0, and after another findFile, which itself answers 404, it gives found 1 again. An "id" is
    // echoed back. getConfig with channel 1 returns element 1 of the table, and without a channel
    // it returns the whole array. Non-object params count as no such configuration, and text that
    // is not a JSON object makes the call fail.
    struct Case { const char *request; const char *answer; } cases[] = {
        {R"({"method":"mediaFileFind.factory.create","params":""})", R"({"result":42})"},
        {R"({"method":"mediaFileFind.factory.create","id":7})", R"({"id":7,"result":42})"},
        {R"({"method":"mediaFileFind.findFile"})", R"({"error":{"code":404,"message":"method not found: mediaFileFind.findFile"},"result":false})"},
        {R"({"method":"mediaFileFind.findNextFile"})", R"({"params":{"found":1},"result":true})"},
        {R"({"method":"mediaFileFind.findNextFile"})", R"({"params":{"found":0},"result":true})"},
        {R"({"method":"mediaFileFind.findNextFile"})", R"({"params":{"found":0},"result":true})"},
        {R"({"method":"mediaFileFind.findFile"})", R"({"error":{"code":404,"message":"method not found: mediaFileFind.findFile"},"result":false})"},
        {R"({"method":"mediaFileFind.findNextFile"})", R"({"params":{"found":1},"result":true})"},
        {R"({"method":"configManager.getConfig","params":{"name":"VideoAnalyseRule","channel":1}})", R"({"params":{"table":{"rule":"b"}},"result":true})"},
        {R"({"method":"configManager.getConfig","params":{"name":"VideoAnalyseRule"}})", R"({"params":{"table":[{"rule":"a"},{"rule":"b"}]},"result":true})"},
        {R"({"method":"configManager.getConfig","params":{"name":"Nope"}})", R"({"error":{"code":404,"message":"no such configuration"},"result":false})"},
        {R"({"method":"configManager.getConfig","params":7})", R"({"error":{"code":404,"message":"no such configuration"},"result":false})"},
        {R"(not json)", "FAIL"},
        {R"([1,2])", "FAIL"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Transmit(h, c.request), c.answer) << c.request;
    // An answer that does not fit the caller's buffer fails instead of being cut.
    EXPECT_EQ(Transmit(h, R"({"method":"mediaFileFind.factory.create"})", 10), "FAIL");
    // The refusal of a too-small buffer is reported as QN_ERR_BUFFER_TOO_SMALL.
    EXPECT_EQ(CLIENT_GetLastError(), uint32_t(QN_ERR_BUFFER_TOO_SMALL));
    // An unknown login handle fails the request.
    EXPECT_EQ(Transmit(h + 99, R"({"method":"x"})"), "FAIL");
}

// Shared between the notifying SDK thread and the test; every field is guarded by m, and thread
// records which thread ran the callback.
struct ConfigSeen {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> texts;
    std::thread::id thread;
};

// Stores "name json" for each notification and wakes any waiter.
void OnConfig(qn_handle, const char *name, const char *json, void *user)
{
    auto *seen = static_cast<ConfigSeen *>(user);
    std::lock_guard<std::mutex> lock(seen->m);
    seen->texts.push_back(std::string(name) + " " + json);
    seen->thread = std::this_thread::get_id();
    seen->cv.notify_all();
}

TEST_F(SimTest, SetConfigNotifiesWatchersOnAnSdkThread)
{
    const qn_handle h = Login();
    ConfigSeen seen;
    const std::string name = "VideoAnalyseRule";
    // The fields are the struct size, the configuration name to watch, the callback and its user
    // value.
    qn_config_attach_in in{sizeof in, name.c_str(), OnConfig, &seen};
    qn_config_attach_out out{sizeof out};
    const qn_handle attach = CLIENT_AttachConfigChange(h, &in, &out, 3000);
    ASSERT_NE(attach, 0);
    // Writing channel 1 replaces only element 1 of the table with {"rule":"c"}.
    EXPECT_EQ(Transmit(h, R"({"method":"configManager.writeTable","params":{"name":"VideoAnalyseRule","channel":1,"table":{"rule":"c"}}})"),
              R"({"result":true})");
    {
        std::unique_lock<std::mutex> lock(seen.m);
        // The callback runs asynchronously, so the test waits up to 5 s for the first
        // notification.
        ASSERT_TRUE(seen.cv.wait_for(lock, std::chrono::seconds(5), [&] { return !seen.texts.empty(); }));
        // The notification carries the whole table after the change, with element 0 still "a".
        EXPECT_EQ(seen.texts[0], R"(VideoAnalyseRule {"method":"configManager.tableChanged","params":{"name":"VideoAnalyseRule","table":[{"rule":"a"},{"rule":"c"}]}})");
        // The callback ran on a thread other than the test's.
        EXPECT_NE(seen.thread, std::this_thread::get_id());
    }
    EXPECT_EQ(Transmit(h, R"({"method":"configManager.getConfig","params":{"name":"VideoAnalyseRule","channel":1}})"),
              R"({"params":{"table":{"rule":"c"}},"result":true})");
    EXPECT_EQ(CLIENT_DetachConfigChange(attach), 1);
    EXPECT_EQ(CLIENT_DetachConfigChange(attach), 0);
    // Firing on a detached handle is refused with -1, so no callback can run after a detach.
    EXPECT_EQ(QNSIM_FireConfigChange(attach, "x", "{}"), -1);
}

// The delivered data holds text_length bytes of text followed by binary_length bytes; they are
// joined with "|" so both parts can be checked in one string.
int OnTransmit(qn_handle, const qn_transmit_data *data, void *user)
{
    auto *texts = static_cast<std::vector<std::string> *>(user);
    texts->push_back(std::string(data->data, data->text_length) + "|" +
                     std::string(data->data + data->text_length, data->binary_length));
    return 1;
}

TEST_F(SimTest, TransmitAttachmentDeliversNotificationsUntilDetached)
{
    const qn_handle h = Login();
    std::vector<std::string> texts;
    const std::string request = R"({"method":"snapManager.attachFileProc","params":{"proc":1}})";
    std::vector<char> answer(1024);
    qn_transmit_attach_in in{sizeof in, OnTransmit, &texts, request.c_str(), uint32_t(request.size())};
    qn_transmit_out out{sizeof out, answer.data(), 1024, 0, 0};
    const qn_handle attach = CLIENT_AttachTransmitInfo(h, &in, &out, 3000);
    ASSERT_NE(attach, 0);
    EXPECT_STREQ(answer.data(), R"({"result":true})");
    EXPECT_EQ(QNSIM_FireTransmit(attach, R"({"event":1})", "\x01\x02", 2), 1);
    // This is checked right after the fire with no wait, so the callback has run by the time
    // QNSIM_FireTransmit returns.
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], std::string(R"({"event":1}|)") + "\x01\x02");
    const std::string detach = R"({"method":"snapManager.detachFileProc","params":{"proc":1}})";
    qn_transmit_detach_in din{sizeof din, detach.c_str(), uint32_t(detach.size())};
    EXPECT_EQ(CLIENT_DetachTransmitInfo(attach, &din, &out, 0), 1);
    // After the detach the attachment is gone: firing returns -1 and the callback is not called
    // again.
    EXPECT_EQ(QNSIM_FireTransmit(attach, "{}", nullptr, 0), -1);
    EXPECT_EQ(texts.size(), 1u);
}

TEST_F(SimTest, RemoteFilesWholeAndByPieces)
{
    const qn_handle h = Login();
    const std::string local = s_folder->Root() + "/a-copy.jpg";
    // The fields are the struct size, the device path and the local path to write.
    qn_remote_file_in in{sizeof in, "/pic/a.jpg", local.c_str()};
    qn_remote_file_out out{};
    ASSERT_EQ(CLIENT_DownloadRemoteFile(h, &in, &out, 4000), 1);
    EXPECT_EQ(ReadAll(local), ReadAll(s_folder->File("a.jpg")));
    const std::string other = local + ".2";
    for (const char *bad : {"/pic/none.jpg", "/pic/missing.jpg"}) {
        qn_remote_file_in missing{sizeof in, bad, other.c_str()};
        EXPECT_EQ(CLIENT_DownloadRemoteFile(h, &missing, &out, 4000), 0) << bad;
        EXPECT_EQ(CLIENT_GetLastError(), uint32_t(QN_ERR_NO_FILE));
        // A failed download creates no file at the destination.
        EXPECT_TRUE(ReadAll(other).empty());   // nothing left behind
    }

    // Pieces of 32768 bytes until the total is reached.
    std::vector<uint8_t> joined;
    std::vector<char> buffer(32768);
    // Value-initialising sets the offset to 0, so the first piece starts at the beginning.
    qn_piece_in pin{};
    pin.size = sizeof pin;
    std::strcpy(pin.name, "/data/big.bin");
    pin.piece_length = 32768;
    int calls = 0;
    for (;;) {
        // pout is rebuilt for each call so no length is left over from the previous piece.
        qn_piece_out pout{sizeof pout, 0, 0, buffer.data(), 32768};
        ASSERT_EQ(CLIENT_DownloadPieceFile(h, &pin, &pout, 5000), 1);
        ++calls;
        EXPECT_EQ(pout.total_length, 70000u);
        joined.insert(joined.end(), buffer.begin(), buffer.begin() + pout.returned_length);
        pin.offset += pout.returned_length;
        // Stopping on an empty piece as well keeps the loop finite if the device stops short of
        // the total.
        if (pin.offset >= pout.total_length || pout.returned_length == 0)
            break;
    }
    // 70000 bytes in pieces of 32768 take 32768 + 32768 + 4464, which is three calls.
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(joined, ReadAll(s_folder->File("big.bin")));
    // An offset past the 70000-byte total is refused.
    pin.offset = 70001;
    qn_piece_out pout{sizeof pout, 0, 0, buffer.data(), 32768};
    EXPECT_EQ(CLIENT_DownloadPieceFile(h, &pin, &pout, 5000), 0);
}

}  // namespace
