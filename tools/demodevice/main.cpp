// Writes the demo device folder: DemoDevice <devices-folder> [--update-tree] creates
// <devices-folder>/demo/; with --update-tree its web folder also offers an update.
#include "demopage.h"
#include "packetfmt.h"
#include "pagedata.h"
#include "streams.h"
#include "updatetree.h"

#include <json/json.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace demodevice;

namespace {

// The address and port the device is reached at; both are written into device.json.
const char *kAddress = "127.0.0.1";
const int kPort = 37777;
const char *kDay = "2024-05-01";
// Used as the key of the encrypted live stream; SvacConfig copies its bytes into the encoder
// whenever the key is not empty.
const char *kDemoStreamKey = "Demo-Key-0123456";

// Turns a clock time on kDay into milliseconds through packetfmt::ParseTimeText; the parse result
// is not checked.
int64_t At(const char *clock)
{
    int64_t ms = 0;
    packetfmt::ParseTimeText(std::string(kDay) + " " + clock, ms);
    return ms;
}

// One recording to write: channel and stream choose the file name, seconds sets the end time
// stored beside the file, and params drive MakeStream and give the start.
struct Rec {
    int channel;
    const char *stream;
    const char *start;
    int seconds;
    StreamParams params;
};

// Builds the login table of device.json: each user has a name and password plus at most one extra
// numeric field, named by key.
Json::Value Users()
{
    Json::Value users(Json::arrayValue);
    auto add = [&](const char *name, const char *password, const char *key, int value) {
        Json::Value u;
        u["name"] = name;
        u["password"] = password;
        if (key)
            u[key] = value;
        users.append(u);
    };
    // Only admin and guest get lockLeft, so only they receive lockSeconds below.
    add("admin", "admin123", "lockLeft", 4);
    add("guest", "guest", "lockLeft", 2);
    add("locked", "locked", "lockedSeconds", 1800);
    add("busy", "busy", "loginError", 7);
    // The device counts wrong passwords; once a user's tries are used up it locks the account
    // for a minute.
    for (Json::Value &u : users) {
        if (u.isMember("lockLeft"))
            u["lockSeconds"] = 60;
    }
    return users;
}

// The intelligent search finds every recording of the day as a line-crossing event with the
// object that crossed and its picture, one of the device's pictures in turn.
Json::Value SearchAnswers(const Json::Value &recordings, const std::vector<std::string> &pictures)
{
    Json::Value answers;
    answers["mediaFileFind.factory.create"]["result"] = 3001;
    answers["mediaFileFind.findFile"]["result"] = true;
    Json::Value infos(Json::arrayValue);
    for (const Json::Value &r : recordings) {
        Json::Value info;
        info["Channel"] = r["channel"];
        info["StartTime"] = r["startTime"];
        info["EndTime"] = r["endTime"];
        info["FilePath"] = r["filePath"];
        info["Length"] = r["length"];
        info["Type"] = "rec";
        info["Events"].append("LineCrossing");
        Json::Value &ivs = info["Summary"]["IVS"];
        ivs["Rule"] = "LineCrossing";
        // Objects alternate by position: the first recording reports Human, the second Vehicle,
        // and so on.
        ivs["ObjectType"] = infos.size() % 2 == 0 ? "Human" : "Vehicle";
        // Pictures are handed out in turn: with the 3 pictures and 5 recordings of main,
        // recordings 0 to 4 get pictures 0, 1, 2, 0, 1. With no pictures, no ImageInfo is written.
        if (!pictures.empty())
            ivs["ImageInfo"]["FilePath"] = pictures[infos.size() % pictures.size()];
        infos.append(info);
    }
    Json::Value page;
    page["result"] = true;
    page["params"]["found"] = infos.size();
    page["params"]["infos"] = infos;
    Json::Value empty;
    empty["result"] = true;
    empty["params"]["found"] = 0;
    empty["params"]["infos"] = Json::Value(Json::arrayValue);
    // The first findNextFile answer carries every recording at once and the second carries none,
    // with found 0.
    Json::Value &next = answers["mediaFileFind.findNextFile"];
    next["sequence"].append(page);
    next["sequence"].append(empty);
    next["resetOn"] = "mediaFileFind.findFile";
    answers["mediaFileFind.destroy"]["result"] = true;
    answers["device.describeModel"]["result"] = true;
    answers["device.describeModel"]["params"]["type"] = "QN-SIM-4";
    return answers;
}

Json::Value ConfigTables()
{
    Json::Value config;
    // One rule list and one display entry per channel 0..3, appended in channel order so the array
    // index is the channel; only channels 0 and 1 have their rule enabled.
    for (int ch = 0; ch < 4; ++ch) {
        Json::Value rule;
        rule["Name"] = "Line" + std::to_string(ch + 1);
        rule["Type"] = "LineCrossing";
        rule["Enable"] = ch < 2;
        // The line runs from (1000, 4000) to (7000, 4200), the same for every channel.
        Json::Value line(Json::arrayValue);
        Json::Value a(Json::arrayValue), b(Json::arrayValue);
        a.append(1000);
        a.append(4000);
        b.append(7000);
        b.append(4200);
        line.append(a);
        line.append(b);
        rule["DetectLine"] = line;
        Json::Value rules(Json::arrayValue);
        rules.append(rule);
        config["VideoAnalyseRule"].append(rules);
        Json::Value display;
        display["Enable"] = true;
        display["ShowRule"] = true;
        config["AIDisplayRule"].append(display);
    }
    config["GlobalAIDisplayRule"]["Enable"] = true;
    config["GlobalAIDisplayRule"]["ShowTrack"] = true;
    return config;
}

// Channel 5: SVAC with encrypted slices; the player needs kDemoStreamKey to show it.
StreamParams EncryptedLive()
{
    // Setting key is what makes SvacConfig turn the cipher on; the other values are built like the
    // live streams in main.
    StreamParams p{packetfmt::kEncSvac, 704, 576, 25, At("00:00:00"), 4, 25, false};
    p.key = kDemoStreamKey;
    return p;
}

}  // namespace

int main(int argc, char **argv)
{
    // The flag is accepted only as the third argument; any other third argument, or any other
    // argument count, prints the usage and returns 2.
    const bool updateTree = argc == 3 && std::string(argv[2]) == "--update-tree";
    if (argc != 2 && !updateTree) {
        std::fprintf(stderr, "usage: DemoDevice <devices-folder> [--update-tree]\n");
        return 2;
    }
    const std::string root = std::string(argv[1]) + "/demo";
    // MakeDirs also creates <devices-folder> and demo themselves, since it makes every directory
    // along each path.
    if (!MakeDirs(root + "/streams") || !MakeDirs(root + "/records") || !MakeDirs(root + "/files") ||
        !MakeDirs(root + "/www")) {
        std::fprintf(stderr, "DemoDevice: cannot create %s\n", root.c_str());
        return 1;
    }
    // Each write below is placed to the left of `&& ok`, so it still runs after an earlier
    // failure; ok only records that something failed.
    bool ok = true;
    Json::Value device;
    device["name"] = "demo";
    device["address"] = kAddress;
    device["port"] = kPort;
    device["serial"] = "QN-DEMO-0001";
    device["abilities"]["secondaryAnalyse"] = 1;
    device["users"] = Users();

    // Live streams, looped by the device.
    struct Live {
        int channel;
        const char *stream;
        StreamParams params;
    };
    // The values go in this order: encoding, width, height, frame rate, start, length in seconds,
    // picture group length and audio flag. The recordings' seconds column and streams.cpp's use of
    // the fields bear this out.
    StreamParams main0{packetfmt::kEncSvac, 704, 576, 25, At("00:00:00"), 10, 25, true};
    StreamParams extra0{packetfmt::kEncTestPic, 352, 288, 15, At("00:00:00"), 10, 15, false};
    StreamParams main1{packetfmt::kEncSvac, 1280, 720, 25, At("00:00:00"), 10, 25, false};
    StreamParams main2{packetfmt::kEncSvac, 1920, 1080, 20, At("00:00:00"), 10, 20, false};
    // A picture group of 1 makes every I420 frame a key frame in MakeStream.
    StreamParams i420{packetfmt::kEncI420, 176, 144, 5, At("00:00:00"), 2, 1, false};
    // Channel 0 appears twice, so its entry collects both Main and Extra1. Channels 0 to 4 match
    // the five about texts, which are indexed by channel.
    const Live lives[] = {{0, "Main", main0}, {0, "Extra1", extra0}, {1, "Main", main1},
                          {2, "Main", main2}, {3, "Main", i420}, {4, "Main", EncryptedLive()}};
    // What each camera shows, in words for the page.
    const char *const about[] = {
        "SVAC 704x576 at 25 fps; sub-stream Extra1: a 352x288 test picture (not SVAC) with the time",
        "SVAC 1280x720 at 25 fps",
        "SVAC 1920x1080 at 20 fps",
        "uncompressed test pattern (colour bars, time and frame number) 176x144 at 5 fps",
        "SVAC 704x576, encrypted: without its key it shows nothing",
    };
    for (const Live &l : lives) {
        // For example, channel 0's sub-stream goes to streams/live-ch0-Extra1.qvp, and that
        // relative path is what device.json stores.
        const std::string file = "streams/live-ch" + std::to_string(l.channel) + "-" + l.stream + ".qvp";
        ok = WriteFile(root + "/" + file, MakeStream(l.params)) && ok;
        // Indexing a jsoncpp array past its end grows it, so channels can be filled in any order.
        Json::Value &ch = device["channels"][l.channel];
        ch["channel"] = l.channel;
        ch["name"] = "Camera " + std::to_string(l.channel + 1);
        ch["about"] = about[l.channel];
        ch["streams"][l.stream] = file;
    }

    // Recordings of one day.
    StreamParams r0{packetfmt::kEncSvac, 704, 576, 25, At("08:00:00"), 60, 25, true};
    StreamParams r0b{packetfmt::kEncSvac, 704, 576, 25, At("08:10:00"), 60, 25, false};
    StreamParams r0x{packetfmt::kEncTestPic, 352, 288, 15, At("08:00:00"), 60, 15, false};
    StreamParams r1{packetfmt::kEncSvac, 1280, 720, 25, At("09:30:00"), 60, 25, false};
    StreamParams r3{packetfmt::kEncI420, 176, 144, 5, At("08:00:00"), 3, 1, false};
    // Channel 0's main stream has two one-minute recordings ten minutes apart; channels 2 and 4
    // have none.
    const Rec recs[] = {{0, "Main", "08:00:00", 60, r0}, {0, "Main", "08:10:00", 60, r0b},
                        {0, "Extra1", "08:00:00", 60, r0x}, {1, "Main", "09:30:00", 60, r1},
                        {3, "Main", "08:00:00", 3, r3}};
    // The running number keeps names unique between recordings of the same channel and stream. The
    // five files are numbered 1 to 5 in this order, for example ch0-Main-2.qvp.
    int index = 0;
    for (const Rec &r : recs) {
        const std::vector<uint8_t> bytes = MakeStream(r.params);
        const std::string name = "ch" + std::to_string(r.channel) + "-" + r.stream + "-" +
                                 std::to_string(++index) + ".qvp";
        ok = WriteFile(root + "/records/" + name, bytes) && ok;
        Json::Value rec;
        rec["channel"] = r.channel;
        rec["stream"] = r.stream;
        rec["startTime"] = packetfmt::FormatTimeText(r.params.startMs);
        // The 1000LL keeps the product in 64 bits; for an 08:00:00 recording of 60 seconds, the
        // end is 60000 ms later, at 08:01:00.
        rec["endTime"] = packetfmt::FormatTimeText(r.params.startMs + r.seconds * 1000LL);
        rec["file"] = "records/" + name;
        // filePath is the name the device reports for the recording, while file is the copy inside
        // the demo folder; length is the size of the written bytes.
        rec["filePath"] = "/mnt/rec/" + std::string(kDay) + "/" + name;
        rec["length"] = Json::UInt(bytes.size());
        rec["type"] = 0;
        device["recordings"].append(rec);
    }

    // Files that the page fetches by their device path.
    std::vector<std::string> pictures;
    for (int i = 0; i < 3; ++i) {
        const std::string name = "snap" + std::to_string(i + 1) + ".bmp";
        // Three 64x48 pictures with seeds 0, 1 and 2, so each has different colours; remoteFiles
        // maps each device path to its copy.
        ok = WriteFile(root + "/files/" + name, MakeBmp(64, 48, i)) && ok;
        pictures.push_back("/mnt/pic/" + std::string(kDay) + "/" + name);
        device["remoteFiles"][pictures.back()] = "files/" + name;
    }
    // A 70000-byte file with a fixed pattern: each byte is i*31 + i/256 cut to 8 bits, so byte 1
    // is 31 and byte 256 is 7937 mod 256 = 1.
    std::vector<uint8_t> big(70000);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = uint8_t(i * 31 + i / 256);
    ok = WriteFile(root + "/files/big.bin", big) && ok;
    device["remoteFiles"]["/mnt/data/big.bin"] = "files/big.bin";

    // Reads the recordings and pictures made above, so it must come after both loops.
    device["answers"] = SearchAnswers(device["recordings"], pictures);
    device["config"] = ConfigTables();
    // AddPageContent adds fields and a remote file to device, so it has to run before device.json
    // and the page data are written.
    ok = AddPageContent(root, device) && ok;
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    ok = WriteText(root + "/device.json", Json::writeString(builder, device) + "\n") && ok;
    ok = WriteText(root + "/www/index.html", kDemoPage) && ok;
    ok = WritePageData(root, device) && ok;
    // The update tree goes under the web folder and is given the parent of the devices folder.
    if (updateTree)
        ok = WriteUpdateTree(root + "/www", std::string(argv[1]) + "/..") && ok;
    if (!ok) {
        std::fprintf(stderr, "DemoDevice: writing %s failed\n", root.c_str());
        return 1;
    }
    // The demo folder path is printed last, after the SVAC timing lines.
    std::printf("%s\n", root.c_str());
    return 0;
}
