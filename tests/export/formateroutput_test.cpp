// Each kind's whole output for its full sample record: the pictures it registers (where
// from, where to, whether needed) and every cell of its row.

#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "formaterfixture.h"
#include "formaterkinds.h"

namespace {

using namespace exporttest;

// In the order of kKinds.
struct PinnedOutput {
    // Must be the very sample object kKinds holds at the same index. The loop compares pointers,
    // so an entry placed out of order fails with the kind's name instead of being checked against
    // the wrong output.
    const KindSample* sample;
    // Parsed and compared as a JSON value, so member order and whitespace in this text do not
    // matter, while Content is compared cell by cell in order. In the kCityManagement entry the
    // first two picture cells are folder URLs ending in "/", yet DownloadInfo still lists the
    // files inside them as needed.
    const char* output;  // {"Content": [...], "DownloadInfo": {...}}
};

const PinnedOutput kPinned[] = {
    {&kFaceAttr, R"({
        "Content": ["Gate/1", "2020-05-01 08:00:00", "FaceRecognitionRecordNormal", "1", "Smile", "25", "1", "2",
                    "NA", "87%", "Eng", "C1", "S9", "D2", "Mgr", "Ops", "Li", "IC", "3301", "3301", "3301", "3301",
                    "Staff", "7", "file:///srv/export/result/facePic/Gate1_f1.jpg",
                    "file:///srv/export/result/faceDBPic/Gate1_p1.jpg",
                    "file:///srv/export/result/globalPic/Gate1_s1.jpg"],
        "DownloadInfo": {
            "FaceDBPic": {"FilePath": "/db/p1.jpg", "Needed": true,
                          "SavedFileName": "/srv/export/result/faceDBPic/Gate1_p1.jpg"},
            "FacePic": {"FilePath": "/mnt/face/f1.jpg", "Needed": true,
                        "SavedFileName": "/srv/export/result/facePic/Gate1_f1.jpg"},
            "TargetPic": {"FilePath": "/mnt/scene/s1.jpg", "Needed": true,
                          "SavedFileName": "/srv/export/result/globalPic/Gate1_s1.jpg"}}})"},
    {&kFaceImageWithAttributes, R"({
        "Content": ["Gate/1", "2020-05-01 08:00:00", "FacePicAnalyse", "91%", "VIP", "Wang", "1", "Smile", "30", "0",
                    "0", "NA", "12", "file:///srv/export/result/facePic/Gate1_f2.jpg"],
        "DownloadInfo": {
            "FacePic": {"FilePath": "/mnt/f2.jpg", "Needed": true,
                        "SavedFileName": "/srv/export/result/facePic/Gate1_f2.jpg"},
            "TargetPic": {"FilePath": "/mnt/s2.jpg", "Needed": false,
                          "SavedFileName": "/srv/export/result/globalPic/Gate1_s2.jpg"}}})"},
    {&kFaceImage, R"({
        "Content": ["Gate/1", "2020-05-02 09:00:00", "FacePicAnalyse", "1", "NA", "Zhao", "17", "1", "2", "NA",
                    "Blacklist", "80", "5", "file:///srv/export/result/facePic/Gate1_p3.jpg"],
        "DownloadInfo": {
            "FacePic": {"FilePath": "/mnt/p3.jpg", "Needed": true,
                        "SavedFileName": "/srv/export/result/facePic/Gate1_p3.jpg"},
            "TargetPic": {"FilePath": "/mnt/s3.jpg", "Needed": false,
                          "SavedFileName": "/srv/export/result/globalPic/Gate1_s3.jpg"}}})"},
    {&kHumanTrait, R"({
        "Content": ["1", "2020-05-03 10:00:00", "HumanTrait", "1", "33", "Calm", "1", "0", "1", "1", "1", "4", "1",
                    "NA", "Red", "NA", "9", "file:///srv/export/result/facePic/1_f.jpg",
                    "file:///srv/export/result/globalPic/1_fs.jpg", "file:///srv/export/result/humanPic/1_h.jpg"],
        "DownloadInfo": {
            "FacePic": {"FilePath": "/p/f.jpg", "Needed": true,
                        "SavedFileName": "/srv/export/result/facePic/1_f.jpg"},
            "FaceTargetPic": {"FilePath": "/p/fs.jpg", "Needed": true,
                              "SavedFileName": "/srv/export/result/globalPic/1_fs.jpg"},
            "HumanPic": {"FilePath": "/p/h.jpg", "Needed": true,
                         "SavedFileName": "/srv/export/result/humanPic/1_h.jpg"},
            "HumanTargetPic": {"FilePath": "/p/hs.jpg", "Needed": false,
                               "SavedFileName": "/srv/export/result/globalPic/1_hs.jpg"}}})"},
    {&kIvs, R"({
        "Content": ["2", "2020-06-01 12:00:00", "CrossLine", "vehicle", "Car",
                    "file:///srv/export/result/vehiclePic/2_o.jpg"],
        "DownloadInfo": {
            "ObjectPic": {"FilePath": "/i/o.jpg", "Needed": true,
                          "SavedFileName": "/srv/export/result/vehiclePic/2_o.jpg"},
            "TargetPic": {"FilePath": "/i/t.jpg", "Needed": false,
                          "SavedFileName": "/srv/export/result/globalPic/2_t.jpg"}}})"},
    {&kDeposit, R"({
        "Content": ["4", "2020-06-02 12:00:00", "Deposit", "Hall", "80", "2"],
        "DownloadInfo": {
            "TargetPic": {"FilePath": "/d/t.jpg", "Needed": false,
                          "SavedFileName": "/srv/export/result/globalPic/4_t.jpg"}}})"},
    {&kMixedPlate, R"({
        "Content": ["5", "2020-06-03 12:00:00", "ParkingSpace", "A-12", "ABC123", "1", "0",
                    "file:///srv/export/result/platePic/5_p.jpg"],
        "DownloadInfo": {
            "PlatePic": {"FilePath": "/m/p.jpg", "Needed": true,
                         "SavedFileName": "/srv/export/result/platePic/5_p.jpg"},
            "TargetPic": {"FilePath": "/m/g.jpg", "Needed": false,
                          "SavedFileName": "/srv/export/result/globalPic/5_g.jpg"}}})"},
    {&kNonMotor, R"({
        "Content": ["6", "2020-07-01 07:00:00", "NonMotorDetect", "2", "Black", "Bicycle", "1", "3",
                    "file:///srv/export/result/facePic/6_f.jpg", "file:///srv/export/result/non-MotorPic/6_v.jpg"],
        "DownloadInfo": {
            "FacePic": {"FilePath": "/n/f.jpg", "Needed": true,
                        "SavedFileName": "/srv/export/result/facePic/6_f.jpg"},
            "Non-MotorVehiclePic": {"FilePath": "/n/v.jpg", "Needed": true,
                                    "SavedFileName": "/srv/export/result/non-MotorPic/6_v.jpg"},
            "TargetPic": {"FilePath": "/n/t.jpg", "Needed": false,
                          "SavedFileName": "/srv/export/result/globalPic/6_t.jpg"}}})"},
    {&kVehicle, R"({
        "Content": ["7", "2020-07-02 07:00:00", "TrafficJunction", "\u4eacA12345", "\u4eac", "CN", "1", "2", "3", "4",
                    "5", "Fastened", "1", "0", "Down", "11", "2019", "Tissue+Pendant", "Watch", "Black", "4",
                    "Pump 3", "8", "file:///srv/export/result/platePic/7_p.jpg",
                    "file:///srv/export/result/vehiclePic/7_v.jpg"],
        "DownloadInfo": {
            "PlatePic": {"FilePath": "/v/p.jpg", "Needed": true,
                         "SavedFileName": "/srv/export/result/platePic/7_p.jpg"},
            "TargetPic": {"FilePath": "/v/t.jpg", "Needed": false,
                          "SavedFileName": "/srv/export/result/globalPic/7_t.jpg"},
            "VehiclePic": {"FilePath": "/v/v.jpg", "Needed": true,
                           "SavedFileName": "/srv/export/result/vehiclePic/7_v.jpg"}}})"},
    {&kTrafficCar, R"({
        "Content": ["TrafficJunction", "NA", "NA", "Blue", "SUV", "Tesla", "1", "NA", "1", "0",
                    "file:///srv/export/result/platePic/8_p.jpg", "file:///srv/export/result/vehiclePic/8_v.jpg"],
        "DownloadInfo": {
            "PlatePic": {"FilePath": "/w/p.jpg", "Needed": true,
                         "SavedFileName": "/srv/export/result/platePic/8_p.jpg"},
            "TargetPic": {"FilePath": "/w/t.jpg", "Needed": false,
                          "SavedFileName": "/srv/export/result/globalPic/8_t.jpg"},
            "VehiclePic": {"FilePath": "/w/v.jpg", "Needed": true,
                           "SavedFileName": "/srv/export/result/vehiclePic/8_v.jpg"}}})"},
    {&kViolentThrow, R"({
        "Content": ["9", "2020-08-01 01:00:00", "HighToss", "Tower A", "NA"],
        "DownloadInfo": {
            "TargetPic": {"FilePath": "/t/g.jpg", "Needed": false,
                          "SavedFileName": "/srv/export/result/globalPic/9_g.jpg"}}})"},
    {&kCrowdDensity, R"({
        "Content": ["10", "NA", "10", "2020-08-02 01:00:00", "NA"],
        "DownloadInfo": {
            "TargetPic": {"FilePath": "/c/g.jpg", "Needed": false,
                          "SavedFileName": "/srv/export/result/globalPic/10_g.jpg"}}})"},
    {&kSmartKitchen, R"({
        "Content": ["11", "2020-08-03 01:00:00", "Kitchen", "1", "0", "2", "Hot line",
                    "file:///srv/export/result/facePic/11_f.jpg", "file:///srv/export/result/humanTargetPic/11_h.jpg"],
        "DownloadInfo": {
            "FacePic": {"FilePath": "/k/f.jpg", "Needed": true,
                        "SavedFileName": "/srv/export/result/facePic/11_f.jpg"},
            "HumanTargetPic": {"FilePath": "/k/h.jpg", "Needed": true,
                               "SavedFileName": "/srv/export/result/humanTargetPic/11_h.jpg"},
            "TargetPic": {"FilePath": "/k/s.jpg", "Needed": false,
                          "SavedFileName": "/srv/export/result/globalPic/11_s.jpg"}}})"},
    {&kCityManagement, R"({
        "Content": ["13", "CityMotorParking", "2020-09-01", "B777", "1 Main St", "4", "Corner", "600",
                    "file:///srv/export/result/OriginalPic/20200901063000_7/",
                    "file:///srv/export/result/MosaicPic/20200901063000_7/",
                    "file:///srv/export/result/OriginalPic/20200901063000_8/13_o2.jpg"],
        "DownloadInfo": {
            "MosaicPicPath0": {"FilePath": "/c/m1.jpg", "Needed": true,
                               "SavedFileName": "/srv/export/result/MosaicPic/20200901063000_7/13_m1.jpg"},
            "OriginalPicPath0": {"FilePath": "/c/o1.jpg", "Needed": true,
                                 "SavedFileName": "/srv/export/result/OriginalPic/20200901063000_7/13_o1.jpg"},
            "OriginalPicPath1": {"FilePath": "/c/o2.jpg", "Needed": true,
                                 "SavedFileName": "/srv/export/result/OriginalPic/20200901063000_8/13_o2.jpg"}}})"},
    {&kClassroom, R"({
        "Content": ["14", "2020-09-02 08:00:00", "87%", "15", "NA", "0", "NA", "1", "NA", "Chen", "HandRaise", "3",
                    "0", "Class 1", "NA", "file:///srv/export/result/facePic/14_f.jpg"],
        "DownloadInfo": {
            "FacePic": {"FilePath": "/r/f.jpg", "Needed": true,
                        "SavedFileName": "/srv/export/result/facePic/14_f.jpg"},
            "TargetPic": {"FilePath": "/r/s.jpg", "Needed": false,
                          "SavedFileName": "/srv/export/result/globalPic/14_s.jpg"}}})"},
    {&kWorkOperation, R"({
        "Content": ["12", "2020-08-04 01:00:00", "Helmet", "Yellow", "file:///srv/export/result/humanPic/12_h.jpg"],
        "DownloadInfo": {
            "HumanPic": {"FilePath": "/o/h.jpg", "Needed": true,
                         "SavedFileName": "/srv/export/result/humanPic/12_h.jpg"},
            "TargetPic": {"FilePath": "/o/s.jpg", "Needed": false,
                          "SavedFileName": "/srv/export/result/globalPic/12_s.jpg"}}})"},
    {&kHumanImage, R"({
        "Content": ["15", "2020-10-01 10:00:00", "FacePicAnalyse", "1", "40", "Happy", "Sun", "1", "NA", "4", "2",
                    "NA", "Green", "Staff", "66", "2", "file:///srv/export/result/facePic/15_f.jpg",
                    "file:///srv/export/result/globalPic/15_s.jpg", "file:///srv/export/result/humanPic/15_h.jpg"],
        "DownloadInfo": {
            "FacePic": {"FilePath": "/h/f.jpg", "Needed": true,
                        "SavedFileName": "/srv/export/result/facePic/15_f.jpg"},
            "FaceTargetPic": {"FilePath": "/h/s.jpg", "Needed": true,
                              "SavedFileName": "/srv/export/result/globalPic/15_s.jpg"},
            "HumanPic": {"FilePath": "/h/h.jpg", "Needed": true,
                         "SavedFileName": "/srv/export/result/humanPic/15_h.jpg"},
            "HumanTargetPic": {"FilePath": "/h/s.jpg", "Needed": false,
                               "SavedFileName": "/srv/export/result/globalPic/15_s.jpg"}}})"},
};

// Builds each kind's formatter from its sample's keys, runs it over the kind's full sample record,
// and compares the filled row together with the collected pictures to that kind's pinned text.
TEST(FormaterOutput, EveryKindWhole)
{
    // Asserted rather than expected, because a shorter kPinned would make the indexed reads below
    // run past its end.
    ASSERT_EQ(std::size(kPinned), std::size(kKinds));
    for (std::size_t i = 0; i < std::size(kKinds); ++i) {
        const Kind& kind = kKinds[i];
        // Pointer equality, not content: the pinned entry must reference the same sample object
        // that is registered for this kind.
        ASSERT_EQ(kPinned[i].sample, kind.sample) << kind.name;
        // Without the last column (mostly a picture's), whose picture is then not needed.
        const std::vector<std::string> keys(kind.sample->keys.begin(), kind.sample->keys.end() - 1);
        // Owns whatever the kind's factory returns. The arguments are the header list, the
        // fixture's save folder and file name, and an object giving "Gate/1" under "3", the value
        // the first three pinned rows begin with.
        std::unique_ptr<Tolvane::IExcelDataFormater> formater(
            kind.factory(Parameters(keys), kSaveFolder, kFileName, Parse(R"({"3": "Gate/1"})")));
        // Parsed anew for each kind, because CollectPictures writes into this record and its
        // DownloadInfo is read back after the row is filled.
        Json::Value record = Parse(kind.sample->record);
        // Pictures are collected before the row is filled, the same order the robustness tests
        // use. The pinned rows repeat the saved names that DownloadInfo lists.
        formater->CollectPictures(record);
        Json::Value output = formater->FillContent(record);
        // Copies the picture list from the record into the output so a single comparison covers
        // both, replacing any DownloadInfo that FillContent produced. In kHumanImage,
        // FaceTargetPic and HumanTargetPic share their source and saved name yet differ in Needed,
        // so the check goes by key, not by file.
        output["DownloadInfo"] = record["DownloadInfo"];
        Json::StreamWriterBuilder compact;
        // Empty indentation writes the whole output on one line, so a failure prints the actual
        // result right after the kind's name.
        compact["indentation"] = "";
        // Json::Value equality compares types as well as values, so "1" and 1 differ; every pinned
        // Content cell is a string.
        EXPECT_EQ(output, Parse(kPinned[i].output)) << kind.name << ": " << Json::writeString(compact, output);
    }
}

}  // namespace
