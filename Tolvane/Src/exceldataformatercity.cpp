/*
 * Row and picture handling for the city-management event kind. Most columns read from the "Value"
 * of the record's first "SummaryNew" entry. Original and mosaic pictures go into folders named by
 * the record's start time and each picture's group id. For each picture column, KindCell links the
 * folder of the first group; CollectPictures registers every picture under numbered keys.
 */
#include "exceldataformatercity.h"

#include "exceldatafields.h"

namespace Tolvane {

using namespace ExcelField;

namespace {

// "<kind>/<start as yyyyMMddhhmmss>_<group id>", relative to the picture root.
std::string GroupFolder(const char* kind, const Json::Value& record, const Json::Value& group)
{
    // An unreadable start time leaves that part empty, and a missing group id reads as 0, giving
    // for example "OriginalPic/_0".
    const std::string start = CompactTime(ReadDeviceTime(Text(Member(record, "StartTime"))));
    return std::string(kind) + "/" + start + "_" + UIntText(Member(group, "GroupID"));
}

}  // namespace

std::optional<std::string> CExcelDataFormaterForIntelliCityMgr::KindCell(const std::string& key,
                                                                         const Json::Value& record) const
{
    const Json::Value& value = Member(Summary(record), "Value");
    if (KeyIs(key, "ChannelName")) {
        return Channel(record);
    }
    if (KeyIs(key, "Event")) {
        return Translate(Text(Member(value, "Event")));
    }
    if (KeyIs(key, "EventDate")) {
        return Text(Member(value, "EventDate"));
    }
    // The plate is the only column read from the record itself rather than from "Value".
    if (KeyIs(key, "PlateNumber")) {
        return Text(Member(record, "PlateNumber"));
    }
    if (KeyIs(key, "ShopAddress")) {
        return Text(Member(value, "ShopAddress"));
    }
    if (KeyIs(key, "PresetID")) {
        return UIntText(Member(value, "PresetID"));
    }
    if (KeyIs(key, "PresetName")) {
        return Text(Member(value, "PresetName"));
    }
    if (KeyIs(key, "ViolationDuration")) {
        // Parking events keep their duration under "TrafficCar" instead of in "Value".
        const bool parking = KeyIs(Text(Member(value, "Event")), "CityMotorParking");
        return UIntText(parking ? Member(Member(value, "TrafficCar"), "ParkingDuration")
                                : Member(value, "ViolationDuration"));
    }
    if (KeyIs(key, "OriginalPicPath")) {
        const Json::Value& first = Element(Member(value, "OriginalPicInfo"), 0);
        // The cell links the first group's folder with a trailing slash; an empty list still links
        // a folder whose group id reads as 0.
        return FileLink(PictureRoot() + "/" + GroupFolder("OriginalPic", record, first)) + "/";
    }
    if (KeyIs(key, "MosaicPicPath")) {
        const Json::Value& first = Element(Member(value, "MosaicPicInfo"), 0);
        return FileLink(PictureRoot() + "/" + GroupFolder("MosaicPic", record, first)) + "/";
    }
    return std::nullopt;
}

void CExcelDataFormaterForIntelliCityMgr::CollectPictures(Json::Value& record) const
{
    // Copies: adding pictures changes the record.
    const Json::Value value = Member(Summary(record), "Value");
    const Json::Value& originals = Member(value, "OriginalPicInfo");
    for (Json::ArrayIndex i = 0; originals.isArray() && i < originals.size(); ++i) {
        // Keys run "OriginalPicPath0", "OriginalPicPath1" and so on; force makes Needed depend on
        // the save type alone, whatever the headers hold.
        AddPicture("OriginalPicPath" + std::to_string(i), Text(Member(originals[i], "OriginalPicPath")),
                   GroupFolder("OriginalPic", record, originals[i]), record, true);
    }
    const Json::Value& mosaics = Member(value, "MosaicPicInfo");
    for (Json::ArrayIndex i = 0; mosaics.isArray() && i < mosaics.size(); ++i) {
        AddPicture("MosaicPicPath" + std::to_string(i), Text(Member(mosaics[i], "MosaicPicPath")),
                   GroupFolder("MosaicPic", record, mosaics[i]), record, true);
    }
}

}  // namespace Tolvane
