/*
 * Formatters for violent throwing, crowd density, kitchen dress and work safety events. Most
 * KindCell versions read the summary's Value for a few columns and pass the rest to EventCell,
 * with the summary's Key as the event type. Crowd density reads only top-level members and passes
 * no type. Work safety also overrides FormatCell: the Helmet column is built by HelmetCell from
 * the page's rules, and every other key goes to the base FormatCell. CollectPictures adds a scene
 * picture for each kind, plus face or body pictures for kitchen and work safety records.
 */
#include "exceldataformaterscenes.h"

#include "exceldatafields.h"

namespace Tolvane {

using namespace ExcelField;

// --- violent throwing ---

std::optional<std::string> CExcelDataFormaterForViolentThrow::KindCell(const std::string& key,
                                                                       const Json::Value& record) const
{
    const Json::Value& summary = Summary(record);
    if (KeyIs(key, "RegionName")) {
        // Only the region name comes from Value; every other column goes to EventCell.
        return TextIfHas(Member(summary, "Value"), key);
    }
    return EventCell(key, record, Text(Member(summary, "Key")));
}

void CExcelDataFormaterForViolentThrow::CollectPictures(Json::Value& record) const
{
    const Json::Value& value = Member(Summary(record), "Value");
    if (!value.isNull()) {
        AddPicture("TargetPic", Text(Member(value, "GlobalSceneFilePath")), "globalPic", record);
    }
}

// --- crowd density ---

std::optional<std::string> CExcelDataFormaterForCrowdDensity::KindCell(const std::string& key,
                                                                       const Json::Value& record) const
{
    // The key is compared with == rather than KeyIs, and the value is read from the lower-case
    // member "channel".
    if (key == "Channel") {
        return IntText(Member(record, "channel"));
    }
    return EventCell(key, record, std::nullopt);
}

void CExcelDataFormaterForCrowdDensity::CollectPictures(Json::Value& record) const
{
    // The path comes from the record's top level, so no Value object is needed.
    AddPicture("TargetPic", Text(Member(record, "FilePath")), "globalPic", record);
}

// --- kitchen dress rules ---

std::optional<std::string> CExcelDataFormaterForSmartKitchen::KindCell(const std::string& key,
                                                                       const Json::Value& record) const
{
    const Json::Value& summary = Summary(record);
    const Json::Value& value = Member(summary, "Value");
    // Each dress column reads the Has-prefixed member of Value without a presence check, unlike
    // RegionName.
    if (KeyIs(key, "Mask")) {
        return IntText(Member(value, "HasMask"));
    }
    if (KeyIs(key, "ChefHat")) {
        return IntText(Member(value, "HasChefHat"));
    }
    if (KeyIs(key, "ChefClothes")) {
        return IntText(Member(value, "HasChefClothes"));
    }
    if (KeyIs(key, "RegionName")) {
        return TextIfHas(value, key);
    }
    return EventCell(key, record, Text(Member(summary, "Key")));
}

void CExcelDataFormaterForSmartKitchen::CollectPictures(Json::Value& record) const
{
    const Json::Value& value = Member(Summary(record), "Value");
    // Without Value, no picture is added.
    if (value.isNull()) {
        return;
    }
    AddPicture("FacePic", Text(Member(value, "FaceImagePath")), "facePic", record);
    // The body scene picture goes to its own humanTargetPic folder, not to globalPic.
    AddPicture("HumanTargetPic", Text(Member(value, "HumanImagePath")), "humanTargetPic", record);
    AddPicture("TargetPic", Text(Member(value, "SceneImagePath")), "globalPic", record);
}

// --- work safety ---

std::string CExcelDataFormaterForWorkOperation::FormatCell(const std::string& key, const Json::Value& record) const
{
    if (KeyIs(key, "Helmet")) {
        // Only Helmet bypasses the base class; HelmetCell reads the helmet object from the
        // summary's Value.
        return HelmetCell(Member(Summary(record), "Value"));
    }
    return IExcelDataFormater::FormatCell(key, record);
}

std::optional<std::string> CExcelDataFormaterForWorkOperation::KindCell(const std::string& key,
                                                                       const Json::Value& record) const
{
    // Every key goes to EventCell with the summary's Key as the event type.
    return EventCell(key, record, Text(Member(Summary(record), "Key")));
}

// A helmet worn (2) shows its colour through the coat-colour map; any other state shows
// the page's text for it, or nothing.
std::string CExcelDataFormaterForWorkOperation::HelmetCell(const Json::Value& value) const
{
    const Json::Value& helmet = Member(value, "Helmet");
    const uint64_t state = UIntValue(Member(helmet, "HasHelmet"));
    if (state == 2) {
        const std::string color = Text(Member(helmet, "HelmetColor"));
        const Json::Value& colors = Member(Rules(), "CoatColor");
        // For example, a colour listed in the CoatColor map shows its mapped text, while an
        // unlisted colour shows as stored.
        return Has(colors, color) ? Text(Member(colors, color)) : color;
    }
    // For example, state 1 looks up the key "1" in the HasHelmet map, and a missing entry gives
    // its text.
    return Text(Member(Member(Rules(), "HasHelmet"), std::to_string(state)));
}

void CExcelDataFormaterForWorkOperation::CollectPictures(Json::Value& record) const
{
    const Json::Value& value = Member(Summary(record), "Value");
    // Both paths are read from Value and added without checking that Value exists.
    AddPicture("HumanPic", Text(Member(value, "HumanPath")), "humanPic", record);
    AddPicture("TargetPic", Text(Member(value, "HumanSceneImage")), "globalPic", record);
}

}  // namespace Tolvane
