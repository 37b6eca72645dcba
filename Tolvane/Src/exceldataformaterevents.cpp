/*
 * Formatters for rule events, deposit events and parking-space events: each answers KindCell for
 * its own columns and CollectPictures for its picture paths. KindCell finds the event's summary
 * object, answers the few keys it knows, and hands every other key to EventCell along with an
 * event type read from the record. CollectPictures reads file paths from the record and passes
 * each to AddPicture with a column name and a folder name. Rule events read "Summary" directly,
 * taking its first element when it is an array; the other two read through Summary(record).
 */
#include "exceldataformaterevents.h"

#include "exceldatafields.h"

namespace Tolvane {

using namespace ExcelField;

// --- rule events ---

std::optional<std::string> CExcelDataFormaterForIVS::KindCell(const std::string& key,
                                                              const Json::Value& record) const
{
    // "Summary" may be an object or an array; FirstIfArray makes both shapes lead to the same IVS
    // object.
    const Json::Value& ivs = Member(FirstIfArray(Member(record, "Summary")), "IVS");
    if (KeyIsAny(key, {"ObjectType", "Category"})) {
        return TextIfHas(ivs, key);
    }
    // Any other column falls back to EventCell, using the rule name in the IVS object as the event
    // type.
    return EventCell(key, record, Text(Member(ivs, "Rule")));
}

void CExcelDataFormaterForIVS::CollectPictures(Json::Value& record) const
{
    const Json::Value& ivs = Member(FirstIfArray(Member(record, "Summary")), "IVS");
    if (!ivs.isNull()) {
        const std::string objectType = Text(Member(ivs, "ObjectType"));
        // Missing or unrecognised object types still get their object picture, filed in this
        // fallback folder.
        const char* folder = "unknownTypePic";
        if (KeyIs(objectType, "Human")) {
            folder = "humanPic";
        } else if (KeyIs(objectType, "Vehicle")) {
            folder = "vehiclePic";
        } else if (KeyIs(objectType, "NonMotor")) {
            folder = "non-MotorPic";
        }
        AddPicture("ObjectPic", Text(Member(Member(ivs, "ImageInfo"), "FilePath")), folder, record);
    }
    // The scene picture comes from the record's top level, so it is added even when there is no
    // IVS object.
    AddPicture("TargetPic", Text(Member(record, "FilePath")), "globalPic", record);
}

// --- deposit events ---

std::optional<std::string> CExcelDataFormaterForDeposit::KindCell(const std::string& key,
                                                                  const Json::Value& record) const
{
    const Json::Value& summary = Summary(record);
    const Json::Value& value = Member(summary, "Value");
    if (KeyIs(key, "RegionName")) {
        return TextIfHas(value, key);
    }
    // Threshold and grid state are shown as integer text, while the region name is kept as text.
    if (KeyIsAny(key, {"StackThreshold", "GridState"})) {
        return IntTextIfHas(value, key);
    }
    // Every other column goes to EventCell, with the summary's Key member as the event type.
    return EventCell(key, record, Text(Member(summary, "Key")));
}

void CExcelDataFormaterForDeposit::CollectPictures(Json::Value& record) const
{
    const Json::Value& value = Member(Summary(record), "Value");
    // Without a Value object, the record gets no target picture at all.
    if (!value.isNull()) {
        AddPicture("TargetPic", Text(Member(value, "FilePath")), "globalPic", record);
    }
}

// --- parking spaces ---

std::optional<std::string> CExcelDataFormaterForMixedPlate::KindCell(const std::string& key,
                                                                     const Json::Value& record) const
{
    const Json::Value& summary = Summary(record);
    const Json::Value& value = Member(summary, "Value");
    if (KeyIsAny(key, {"ParkingNum", "PlateNumber"})) {
        return TextIfHas(value, key);
    }
    if (KeyIsAny(key, {"ParkingSpaceStatus", "DrivingDirection"})) {
        return IntTextIfHas(value, key);
    }
    return EventCell(key, record, Text(Member(summary, "Key")));
}

void CExcelDataFormaterForMixedPlate::CollectPictures(Json::Value& record) const
{
    const Json::Value& value = Member(Summary(record), "Value");
    if (!value.isNull()) {
        // Both pictures are read from Value, so a record without Value gets neither of them.
        AddPicture("PlatePic", Text(Member(value, "PlateFilePath")), "platePic", record);
        AddPicture("TargetPic", Text(Member(value, "GlobalSceneFilePath")), "globalPic", record);
    }
}

}  // namespace Tolvane
