// Plays live channels of the demo device into the window module's video windows the way the
// client does (the device library's live data into player ports, each port drawing into its
// window's sink, the windows painted offscreen on the GUI thread) and prints, per window and
// picture size:
//   - the CPU of that path, % of one core per window: the process's CPU while the windows
//     play less its CPU while the same streams run with nothing playing them (the device
//     stand-in's own share);
//   - the decoder's CPU alone on the same stream: the bytes the first window of each channel
//     received, decoded afterwards straight through the decoder library, in the same run;
//   - their ratio, the pictures drawn per second and the resident memory before and after.
//
// Then the same windows drawn by the host (compatibility mode, as the client runs without a
// compositing manager): the media service's live play mode decodes through the player and
// draws into the window module through the scaler; the same three figures.
//
//   live_windows_bench [seconds]          (default 8 s of measurement per run)
//   BENCH_THREADS=1 live_windows_bench    also prints each thread's CPU of every run (stderr)
//   live_windows_bench --soak [seconds]   sixteen windows; resident memory every 10 s
//   live_windows_bench --x11 [seconds]    the player's drawing on a virtual X display (Xvfb)
//                                         instead of offscreen: windows without overlays get
//                                         their pictures put straight into their native areas,
//                                         so pictures/s counts those given to the windows
//
// Each run is a child process of its own.
#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QGuiApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <foundation/Any.h>
#include <foundation/SharedPtr.h>
#include <foundation/TypeNames.h>

#include <dirent.h>

#include <tolvane/IPlayerMgr.h>

#include "ISorquin.h"
#include "benchcounts.h"
#include "decodealone.h"
#include "procstat.h"
#include "logfacade.h"
#include "modulebypath.h"
#include "moduletasks.h"
#include "playermgr.h"
#include "playmoderetire.h"
#include "quillnetdev.h"
#include "realvideomode.h"
#include "packetfmt.h"
#include "playsdk.h"
#include "quillnet.h"
#include "virtualdisplay.h"

extern char **environ;

namespace {

constexpr int kContentWidth = 1280;  // the page's video area
constexpr int kContentHeight = 720;

struct Window {
    int32_t port = 0;
    int channel = 0;
    qn_handle real = 0;
    PLAY_InputData_fn input = nullptr;
    std::atomic<bool> feeding{false};
    bool record = false;  // keeps what it is fed, for the decoder alone
    std::mutex bytesMutex;
    std::vector<uint8_t> bytes;
};

// A window's sink seen through one that counts the pictures given to it.
struct CountingSink {
    PLAY_VIDEO_SINK sink{};
    PLAY_VIDEO_SINK *inner = nullptr;
    std::atomic<long> *count = nullptr;

    void Wrap(PLAY_VIDEO_SINK *window, std::atomic<long> *counter)
    {
        inner = window;
        count = counter;
        sink.user = this;
        sink.draw = [](void *user, const uint8_t *rgb32, int32_t width, int32_t height, int32_t stride) {
            auto *self = static_cast<CountingSink *>(user);
            self->inner->draw(self->inner->user, rgb32, width, height, stride);
            ++*self->count;
        };
        if (window->begin != nullptr && window->end != nullptr) {
            sink.begin = [](void *user, int32_t width, int32_t height, PLAY_SINK_PICTURE *picture) {
                auto *self = static_cast<CountingSink *>(user);
                return self->inner->begin(self->inner->user, width, height, picture);
            };
            sink.end = [](void *user, PLAY_SINK_PICTURE *picture, int32_t written) {
                auto *self = static_cast<CountingSink *>(user);
                self->inner->end(self->inner->user, picture, written);
                if (written != 0)
                    ++*self->count;
            };
        }
    }
};

struct DrawCounter {
    void OnFrameDraw(long winID, long, void *, void *)
    {
        if (winID >= 0 && winID < 64)
            ++draws[winID];
    }
    std::atomic<long> draws[64] = {};
};

void RealData(qn_handle, uint32_t type, const uint8_t *buffer, uint32_t size, void *user)
{
    auto *w = static_cast<Window *>(user);
    if (type != 0 || !w->feeding)
        return;
    if (w->record) {
        std::lock_guard<std::mutex> lock(w->bytesMutex);
        w->bytes.insert(w->bytes.end(), buffer, buffer + size);
    }
    w->input(w->port, buffer, int32_t(size));
}

double ProcessCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double ResidentMb()
{
    long pages = 0, resident = 0;
    FILE *f = std::fopen("/proc/self/statm", "r");
    if (f) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// CPU seconds of each thread of this process by thread id, with its name.
std::map<long, std::pair<std::string, double>> ThreadCpu()
{
    std::map<long, std::pair<std::string, double>> threads;
    DIR *dir = opendir("/proc/self/task");
    if (!dir)
        return threads;
    const double tick = double(sysconf(_SC_CLK_TCK));
    while (dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        unsigned long long ticks = 0;
        std::string name;
        if (!ReadStat(std::string("/proc/self/task/") + entry->d_name + "/stat", &ticks, nullptr, &name))
            continue;
        threads[std::atol(entry->d_name)] = {name, double(ticks) / tick};
    }
    closedir(dir);
    return threads;
}

// Prints the CPU each thread spent between two readings, % of one core, busiest first (the
// GUI thread is the one whose id is the process's).
void PrintThreadCpu(const char *what, const std::map<long, std::pair<std::string, double>> &before,
                    const std::map<long, std::pair<std::string, double>> &after, double wall)
{
    if (!std::getenv("BENCH_THREADS"))
        return;
    std::vector<std::pair<double, std::string>> threads;
    for (const auto &t : after) {
        auto b = before.find(t.first);
        const double spent = t.second.second - (b != before.end() ? b->second.second : 0.0);
        if (spent > 0)
            threads.emplace_back(spent, t.second.first + (t.first == long(getpid()) ? " (GUI)" : "") + " " +
                                            std::to_string(t.first));
    }
    std::sort(threads.rbegin(), threads.rend());
    std::fprintf(stderr, "%s: CPU by thread, %% of one core\n", what);
    for (const auto &t : threads)
        std::fprintf(stderr, "  %-28s %6.2f %%\n", t.second.c_str(), 100.0 * t.first / wall);
}

template <typename F>
F Symbol(void *module, const char *name)
{
    void *f = dlsym(module, name);
    if (!f) {
        std::fprintf(stderr, "missing %s\n", name);
        std::exit(2);
    }
    return reinterpret_cast<F>(f);
}

// Runs the GUI thread's event loop for a while: the windows paint what they get.
void Spin(double seconds)
{
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

// The decoder alone on a recorded stream, its pictures and CPU seconds added to the totals.
void DecodeRecorded(const std::vector<uint8_t> &stream, long *pictures, double *cpuSeconds)
{
    const std::string play = PLAY_MODULE_PATH;
    const livebench::DecodeFigures f = livebench::DecodeAlone(play.substr(0, play.rfind('/')) + "/libPravenna.so",
                                                              packetfmt::ParseAll(stream.data(), stream.size()));
    *pictures += f.pictures;
    *cpuSeconds += f.cpuSeconds;
}

// One run: windows on the given channels, laid out as a square grid over the video area.
// Prints one line: cpu% per window, device stand-in cpu%, pictures drawn/s per window, the
// size a window shows, decode ms per picture, decoded pictures/s of the stream, RSS before and
// after. With soakSeconds, runs that long printing the resident memory every 10 s to stderr.
int Run(int argc, char **argv, const std::vector<int> &channels, double seconds, bool soak)
{
    QApplication app(argc, argv);
    void *play = dlopen(PLAY_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    void *qn = dlopen(QUILLNET_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!play || !qn) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    auto getPort = Symbol<PLAY_GetFreePort_fn>(play, "PLAY_GetFreePort");
    auto openMode = Symbol<int32_t (*)(int32_t, int32_t)>(play, "PLAY_SetStreamOpenMode");
    auto openStream = Symbol<PLAY_OpenStream_fn>(play, "PLAY_OpenStream");
    auto playPort = Symbol<PLAY_Play_fn>(play, "PLAY_Play");
    auto stop = Symbol<int32_t (*)(int32_t)>(play, "PLAY_Stop");
    auto closeStream = Symbol<int32_t (*)(int32_t)>(play, "PLAY_CloseStream");
    auto release = Symbol<int32_t (*)(int32_t)>(play, "PLAY_ReleasePort");
    auto input = Symbol<PLAY_InputData_fn>(play, "PLAY_InputData");
    auto init = Symbol<CLIENT_Init_fn>(qn, "CLIENT_Init");
    auto cleanup = Symbol<void (*)()>(qn, "CLIENT_Cleanup");
    auto login = Symbol<CLIENT_LoginEx2_fn>(qn, "CLIENT_LoginEx2");
    auto logout = Symbol<CLIENT_Logout_fn>(qn, "CLIENT_Logout");
    auto realPlay = Symbol<CLIENT_RealPlayEx_fn>(qn, "CLIENT_RealPlayEx");
    auto setData = Symbol<CLIENT_SetRealDataCallBack_fn>(qn, "CLIENT_SetRealDataCallBack");
    auto stopReal = Symbol<CLIENT_StopRealPlay_fn>(qn, "CLIENT_StopRealPlay");

    LoadedModule module(SORQUIN_LIBRARY_PATH);
    if (!module.Load()) {
        std::fprintf(stderr, "window module: %s\n", module.Error().c_str());
        return 2;
    }
    Foundation::CSharedPtr<ISorquin> sorquin = module.Host().QueryService<ISorquin>(Foundation::TypeName::ISorquin);
    DrawCounter counter;
    Foundation::Any handler(SorquinFrameDrawHandler(&counter, &DrawCounter::OnFrameDraw));
    if (!sorquin.get() || !module.Context()->ConnectSignal("frameDrawSignal", &handler)) {
        std::fprintf(stderr, "window module: no service\n");
        return 2;
    }
    auto content = std::make_unique<QWidget>();
    content->resize(kContentWidth, kContentHeight);
    content->show();
    sorquin->SetContentWidget(content.get());
    int columns = 1;
    while (columns * columns < int(channels.size()))
        ++columns;
    const int rows = (int(channels.size()) + columns - 1) / columns;
    const std::string layout = "{\"rows\":" + std::to_string(rows) + ",\"columns\":" + std::to_string(columns) +
                               ",\"left\":0,\"top\":0,\"width\":" + std::to_string(kContentWidth) +
                               ",\"height\":" + std::to_string(kContentHeight) + "}";
    module.Host().CallMethod("setVideoWindowLayout", layout);
    QApplication::processEvents();

    init(nullptr, nullptr);
    qn_device_info info{};
    int error = 0;
    const qn_handle session = login("127.0.0.1", 37777, "admin", "admin123", 0, nullptr, &info, &error);
    if (!session) {
        std::fprintf(stderr, "login to the demo device failed (%d)\n", error);
        return 2;
    }
    std::vector<std::unique_ptr<Window>> windows;
    std::map<int, Window *> recorders;
    // On X11 the pictures reach the screen without a paint: those given to the windows count.
    const bool countGiven = QGuiApplication::platformName() == QLatin1String("xcb");
    std::vector<std::unique_ptr<CountingSink>> counting;
    for (size_t i = 0; i < channels.size(); ++i) {
        windows.push_back(std::make_unique<Window>());
        Window &w = *windows.back();
        w.channel = channels[i];
        w.input = input;
        w.record = !soak && recorders.emplace(w.channel, &w).second;
        void *handle = sorquin->GetWindowHandle(int(i));
        if (countGiven && handle != nullptr) {
            counting.push_back(std::make_unique<CountingSink>());
            counting.back()->Wrap(static_cast<PLAY_VIDEO_SINK *>(handle), &counter.draws[i]);
            handle = &counting.back()->sink;
        }
        if (!getPort(&w.port) || !openMode(w.port, PLAY_STREAM_REALTIME) || !openStream(w.port, nullptr, 0, 8 << 20) ||
            !playPort(w.port, handle)) {
            std::fprintf(stderr, "player port %zu failed\n", i);
            return 2;
        }
        w.real = realPlay(session, channels[i], nullptr, 0);
        if (!w.real || !setData(w.real, RealData, &w)) {
            std::fprintf(stderr, "live channel %d failed\n", channels[i]);
            return 2;
        }
    }

    // The device stand-in alone: the streams run, nothing plays them.
    Spin(1.0);
    double cpu0 = ProcessCpuSeconds();
    auto wall0 = std::chrono::steady_clock::now();
    Spin(std::min(seconds / 2, 5.0));
    const double deviceShare = (ProcessCpuSeconds() - cpu0) /
                               std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();

    for (auto &w : windows)
        w->feeding = true;
    Spin(2.5);  // a key frame, windows under way
    for (auto &w : windows) {
        std::lock_guard<std::mutex> lock(w->bytesMutex);
        w->bytes.clear();
    }
    std::vector<long> first;
    for (size_t i = 0; i < windows.size(); ++i)
        first.push_back(counter.draws[i]);
    const double rss0 = ResidentMb();
    const auto threads0 = ThreadCpu();
    cpu0 = ProcessCpuSeconds();
    wall0 = std::chrono::steady_clock::now();
    if (soak) {
        for (double done = 0; done < seconds; done += 10) {
            Spin(10);
            std::fprintf(stderr, "%6.0f s  %7.1f MB resident\n", done + 10, ResidentMb());
        }
    } else {
        Spin(seconds);
    }
    const double cpu = ProcessCpuSeconds() - cpu0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    PrintThreadCpu("player drawing", threads0, ThreadCpu(), wall);
    const double rss1 = ResidentMb();
    for (auto &w : windows)
        w->feeding = false;
    long drawn = 0;
    for (size_t i = 0; i < windows.size(); ++i)
        drawn += counter.draws[i] - first[i];
    for (auto &w : windows) {
        stopReal(w->real);
        stop(w->port);
        closeStream(w->port);
        release(w->port);
    }
    logout(session);
    cleanup();

    // The decoder alone, on what the first window of each channel received meanwhile.
    long pictures = 0;
    double decodeCpu = 0;
    for (const auto &entry : recorders)
        DecodeRecorded(entry.second->bytes, &pictures, &decodeCpu);
    const double n = double(windows.size());
    const QWidget *widget = sorquin->GetWindowWidget(0);
    std::printf("%.2f %.2f %.1f %dx%d %.3f %.2f %.1f %.1f\n", 100.0 * (cpu / wall - deviceShare) / n,
                100.0 * deviceShare, double(drawn) / wall / n, widget ? widget->width() - 2 : 0, widget ? widget->height() - 2 : 0,
                pictures ? 1000.0 * decodeCpu / double(pictures) : 0.0,
                double(pictures) / wall / double(recorders.empty() ? 1 : recorders.size()), rss0, rss1);
    sorquin->SetContentWidget(nullptr);
    sorquin = Foundation::CSharedPtr<ISorquin>();
    return 0;
}

const char *const kHostPlayFunctions[] = {
    "PLAY_GetFreePort", "PLAY_SetSecurityKey", "PLAY_SetStreamOpenMode", "PLAY_OpenStream", "PLAY_SetEngine",
    "PLAY_Play", "PLAY_SetPlaySpeed", "PLAY_SetDemuxCallBack", "PLAY_SetVisibleDecodeCallBack",
    "PLAY_SetDataCallBack", "PLAY_SetEncTypeChangeCallBackEx", "PLAY_SetDisplayCallBack", "PLAY_RigisterDrawFun",
    "PLAY_GetPictureSize", "PLAY_SetPlayMethod", "PLAY_SetColor", "PLAY_InputData", "PLAY_Stop",
    "PLAY_CloseStream", "PLAY_ResetSourceBuffer", "PLAY_ReleasePort", "PLAY_SetDisplayRegion",
    "PLAY_ChooseFrame", "PLAY_StopSoundShare", "PLAY_PlaySoundShare", "PLAY_ChooseAudio", "PLAY_AdjustWaveAudio",
    "PLAY_ReadPicture",
};
const char *const kHostScaleFunctions[] = {"SCALE_open", "SCALE_start", "SCALE_close"};
const char *const kHostClientFunctions[] = {
    "CLIENT_Init", "CLIENT_Cleanup", "CLIENT_GetLastError", "CLIENT_SetGDPREnable", "CLIENT_SetNetworkParam",
    "CLIENT_SetAutoReconnect", "CLIENT_SetDVRMessCallBack", "CLIENT_SetSubconnCallBack", "CLIENT_LogOpen",
    "CLIENT_LoginEx2", "CLIENT_Logout", "CLIENT_QuerySystemInfo", "CLIENT_RealPlayEx",
    "CLIENT_SetRealDataCallBack", "CLIENT_StopRealPlay", "CLIENT_GetStatiscFlux", "CLIENT_MakeKeyFrame",
};

// What a live play mode hands its stream-data listeners: the stream as the player got it.
struct StreamRecorder {
    void OnData(Tolvane::IPlayMode *, char *data, long length)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (recording && data && length > 0)
            bytes.insert(bytes.end(), data, data + length);
    }
    std::mutex mutex;
    bool recording = false;
    std::vector<uint8_t> bytes;
};

// One run of host drawing: the media service's live play modes on the channels, each drawn by
// the host into its window. Prints the line Run prints.
int RunHostDrawing(int argc, char **argv, const std::vector<int> &channels, double seconds)
{
    QApplication app(argc, argv);
    void *play = dlopen(PLAY_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    void *qn = dlopen(QUILLNET_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    void *scale = dlopen(SCALE_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!play || !qn || !scale) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    LoadedModule module(SORQUIN_LIBRARY_PATH);
    if (!module.Load()) {
        std::fprintf(stderr, "window module: %s\n", module.Error().c_str());
        return 2;
    }
    testsupport::TestHost &host = module.Host();
    HostContext *context = module.Context();
    context->SetCompatibilityFlag(1);
    for (const char *name : kHostPlayFunctions)
        host.SetFunction("play", name, Symbol<void *>(play, name));
    for (const char *name : kHostScaleFunctions)
        host.SetFunction("swscale", name, Symbol<void *>(scale, name));
    for (const char *name : kHostClientFunctions)
        host.SetFunction("Quillnet", name, Symbol<void *>(qn, name));
    Tolvane::SetUpModuleLogger(context);

    Foundation::CSharedPtr<ISorquin> sorquin = host.QueryService<ISorquin>(Foundation::TypeName::ISorquin);
    DrawCounter counter;
    Foundation::Any handler(SorquinFrameDrawHandler(&counter, &DrawCounter::OnFrameDraw));
    if (!sorquin.get() || !context->ConnectSignal("frameDrawSignal", &handler)) {
        std::fprintf(stderr, "window module: no service\n");
        return 2;
    }
    auto content = std::make_unique<QWidget>();
    content->resize(kContentWidth, kContentHeight);
    content->show();
    sorquin->SetContentWidget(content.get());
    int columns = 1;
    while (columns * columns < int(channels.size()))
        ++columns;
    const int rows = (int(channels.size()) + columns - 1) / columns;
    host.CallMethod("setVideoWindowLayout", "{\"rows\":" + std::to_string(rows) + ",\"columns\":" +
                                                std::to_string(columns) + ",\"left\":0,\"top\":0,\"width\":" +
                                                std::to_string(kContentWidth) + ",\"height\":" +
                                                std::to_string(kContentHeight) + "}");
    QApplication::processEvents();

    Tolvane::CPlayerMgr::CreateSvrObject(context, "");
    Foundation::CSharedPtr<Tolvane::IPlayerMgr> manager =
        host.QueryService<Tolvane::IPlayerMgr>(Foundation::TypeName::IPlayerMgr);
    Tolvane::CQuillnetDev::CQuillnetDeviceFactory factory;
    std::unique_ptr<Tolvane::IDevice> device(factory.CreateDevice(context, ""));
    if (!manager.get() || !device || device->LoginDevice("127.0.0.1", 37777, 37777, "admin", "admin123", 0, 0) != 0) {
        std::fprintf(stderr, "login to the demo device failed\n");
        return 2;
    }

    // The device stand-in alone: the same streams, opened straight and not played.
    double deviceShare = 0;
    {
        auto login = Symbol<CLIENT_LoginEx2_fn>(qn, "CLIENT_LoginEx2");
        auto logout = Symbol<CLIENT_Logout_fn>(qn, "CLIENT_Logout");
        auto realPlay = Symbol<CLIENT_RealPlayEx_fn>(qn, "CLIENT_RealPlayEx");
        auto stopReal = Symbol<CLIENT_StopRealPlay_fn>(qn, "CLIENT_StopRealPlay");
        qn_device_info info{};
        int error = 0;
        const qn_handle session = login("127.0.0.1", 37777, "admin", "admin123", 0, nullptr, &info, &error);
        std::vector<qn_handle> streams;
        for (int channel : channels)
            streams.push_back(session ? realPlay(session, channel, nullptr, 0) : 0);
        Spin(1.0);
        const double cpu0 = ProcessCpuSeconds();
        const auto wall0 = std::chrono::steady_clock::now();
        Spin(std::min(seconds / 2, 5.0));
        deviceShare = (ProcessCpuSeconds() - cpu0) /
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        for (qn_handle stream : streams)
            if (stream)
                stopReal(stream);
        if (session)
            logout(session);
    }

    std::map<int, std::unique_ptr<StreamRecorder>> recorders;
    for (size_t i = 0; i < channels.size(); ++i) {
        auto mode = Tolvane::MakePlayMode<Tolvane::CRealVideoMode>(context, false, sorquin->GetWindowHandle(int(i)), false);
        auto inserted = recorders.emplace(channels[i], nullptr);
        if (inserted.second) {
            inserted.first->second = std::make_unique<StreamRecorder>();
            mode->AttachStreamData(Tolvane::IPlayMode::StreamDataHandler(inserted.first->second.get(),
                                                                         &StreamRecorder::OnData));
        }
        if (!mode->ConnectRealVideo(device.get(), channels[i], -1, 2, 0)) {
            std::fprintf(stderr, "live channel %d failed\n", channels[i]);
            mode->Close();
            return 2;
        }
        manager->AttachPlayMode(int(i), mode.get());
    }
    Spin(2.5);  // a key frame, windows under way
    for (auto &entry : recorders) {
        std::lock_guard<std::mutex> lock(entry.second->mutex);
        entry.second->recording = true;
    }
    std::vector<long> first;
    for (size_t i = 0; i < channels.size(); ++i)
        first.push_back(counter.draws[i]);
    const double rss0 = ResidentMb();
    const auto threads0 = ThreadCpu();
    const double cpu0 = ProcessCpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    Spin(seconds);
    const double cpu = ProcessCpuSeconds() - cpu0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    PrintThreadCpu("host drawing", threads0, ThreadCpu(), wall);
    const double rss1 = ResidentMb();
    for (auto &entry : recorders) {
        std::lock_guard<std::mutex> lock(entry.second->mutex);
        entry.second->recording = false;
    }
    long drawn = 0;
    for (size_t i = 0; i < channels.size(); ++i)
        drawn += counter.draws[i] - first[i];
    const QWidget *widget = sorquin->GetWindowWidget(0);
    const int shownWidth = widget ? widget->width() - 2 : 0;
    const int shownHeight = widget ? widget->height() - 2 : 0;
    for (size_t i = 0; i < channels.size(); ++i)
        manager->CloseWindow(int(i));
    Tolvane::DrainRetiredPlayModes();
    manager = Foundation::CSharedPtr<Tolvane::IPlayerMgr>();
    Tolvane::DrainModuleTasks();
    device->LogoutDevice();
    device.reset();

    long pictures = 0;
    double decodeCpu = 0;
    for (const auto &entry : recorders)
        DecodeRecorded(entry.second->bytes, &pictures, &decodeCpu);
    const double n = double(channels.size());
    std::printf("%.2f %.2f %.1f %dx%d %.3f %.2f %.1f %.1f\n", 100.0 * (cpu / wall - deviceShare) / n,
                100.0 * deviceShare, double(drawn) / wall / n, shownWidth, shownHeight,
                pictures ? 1000.0 * decodeCpu / double(pictures) : 0.0,
                double(pictures) / wall / double(recorders.empty() ? 1 : recorders.size()), rss0, rss1);
    std::fflush(stdout);
    sorquin->SetContentWidget(nullptr);
    sorquin = Foundation::CSharedPtr<ISorquin>();
    Tolvane::SetModuleLogger(nullptr);
    return 0;
}

// Runs this program as a child for one configuration; its printed line, or empty.
std::string Child(const char *self, const std::string &mode, const std::string &channels, const std::string &seconds,
                  const char *platform = "offscreen")
{
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        if (std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0)
            env.push_back(*e);
    env.push_back(std::string("QT_QPA_PLATFORM=") + platform);
    std::vector<char *> envp;
    for (std::string &s : env)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string modeArg = mode;
    std::vector<char *> argv = {const_cast<char *>(self), modeArg.data(), const_cast<char *>(channels.c_str()),
                                const_cast<char *>(seconds.c_str()), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while (spawned == 0 && (n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, size_t(n));
    ::close(fds[0]);
    int status = 0;
    if (spawned == 0)
        waitpid(pid, &status, 0);
    if (spawned != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    return out.substr(0, out.find('\n'));
}

std::vector<int> Channels(const char *text)
{
    std::vector<int> channels;
    for (const char *p = text; *p; ++p)
        if (*p >= '0' && *p <= '9')
            channels.push_back(*p - '0');
    return channels;
}

const char *const kSizes[] = {"704x576", "1280x720", "1920x1080"};

}  // namespace

int main(int argc, char **argv)
{
    // The seconds argument at i, checked, as the child runs are given it; fallback when absent.
    const auto secondsText = [argc, argv](int i, const char *fallback) -> std::string {
        if (argc <= i)
            return fallback;
        bench::SecondsArgument(argv[0], argv[i]);
        return argv[i];
    };
    if (argc >= 4 && std::strcmp(argv[1], "--host-run") == 0)
        return RunHostDrawing(argc, argv, Channels(argv[2]), bench::SecondsArgument(argv[0], argv[3]));
    if (argc >= 4 && (std::strcmp(argv[1], "--run") == 0 || std::strcmp(argv[1], "--soak-run") == 0))
        return Run(argc, argv, Channels(argv[2]), bench::SecondsArgument(argv[0], argv[3]),
                   std::strcmp(argv[1], "--soak-run") == 0);
    if (argc >= 2 && std::strcmp(argv[1], "--soak") == 0) {
        const std::string seconds = secondsText(2, "1500");
        std::printf("16 windows (channels 0-2) over %dx%d for %s s: resident memory\n", kContentWidth,
                    kContentHeight, seconds.c_str());
        std::fflush(stdout);
        const std::string line = Child(argv[0], "--soak-run", "0120120120120120", seconds);
        double v[10] = {};
        if (std::sscanf(line.c_str(), "%lf %lf %lf %*s %lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                        &v[6]) != 7) {
            std::printf("failed (is the demo device generated? build the demo_device target)\n");
            return 1;
        }
        std::printf("resident %.1f MB at the start, %.1f MB at the end; CPU %.2f %% per window, %.1f pictures/s "
                    "drawn per window\n",
                    v[5], v[6], v[0], v[2]);
        return 0;
    }
    const bool x11 = argc >= 2 && std::strcmp(argv[1], "--x11") == 0;
    const std::string seconds = secondsText(x11 ? 2 : 1, "8");
    VirtualDisplay display;
    if (x11) {
        if (!display.Start("Xvfb", std::to_string(kContentWidth) + "x" + std::to_string(kContentHeight) + "x24")) {
            std::printf("no virtual X display (is Xvfb installed?)\n");
            return 1;
        }
        setenv("DISPLAY", display.Display().c_str(), 1);
    }
    // One window per resolution of the demo device (channels 0 704x576, 1 1280x720,
    // 2 1920x1080), then four and sixteen windows of one resolution each.
    const std::vector<std::pair<std::string, std::string>> runs = {
        {"1", "0"},    {"1", "1"},    {"1", "2"}, {"4", "0000"}, {"4", "1111"}, {"4", "2222"},
        {"16", "2222222222222222"},
    };
    std::printf("Windows over a %dx%d video area, drawn %s; %s s per run, %u cores\n", kContentWidth,
                kContentHeight, x11 ? "on a virtual X display" : "offscreen", seconds.c_str(),
                std::thread::hardware_concurrency());
    std::printf("client path: %% of one core per window (the process less the device stand-in's own share)\n"
                "decoder alone: the same stream's pictures through the decoder library, %% of one core\n\n");
    std::printf("%-8s %-10s %-10s %12s %10s %12s %12s %7s %9s %17s\n", "windows", "picture", "window", "client path",
                "drawn/s", "decode ms", "decoder", "ratio", "device", "resident MB");
    const std::pair<const char *, const char *> ways[] = {
        {"--run", "the player draws into the window (a compositing desktop)"},
        {"--host-run", "host drawing: the media service's live play mode draws into the window (compatibility mode)"},
    };
    for (const auto &way : ways) {
        if (x11 && std::strcmp(way.first, "--run") != 0)
            continue;  // host drawing paints every picture: the offscreen runs show it
        std::printf("\n%s\n", way.second);
        for (const auto &run : runs) {
            const std::string line = Child(argv[0], way.first, run.second, seconds, x11 ? "xcb" : "offscreen");
            double cpu = 0, device = 0, drawn = 0, decodeMs = 0, decodedPerSecond = 0, rss0 = 0, rss1 = 0;
            char window[32] = "";
            if (std::sscanf(line.c_str(), "%lf %lf %lf %31s %lf %lf %lf %lf", &cpu, &device, &drawn, window,
                            &decodeMs, &decodedPerSecond, &rss0, &rss1) != 8) {
                std::printf("%-8s failed (is the demo device generated? build the demo_device target)\n",
                            run.first.c_str());
                continue;
            }
            const double decoder = decodeMs * decodedPerSecond / 10.0;
            std::printf("%-8s %-10s %-10s %11.2f%% %10.1f %12.3f %11.2f%% %7.1f %8.2f%% %8.0f -> %-6.0f\n",
                        run.first.c_str(), kSizes[Channels(run.second.c_str()).front()], window, cpu, drawn,
                        decodeMs, decoder, decoder > 0 ? cpu / decoder : 0.0, device, rss0, rss1);
            std::fflush(stdout);
        }
    }
    return 0;
}
