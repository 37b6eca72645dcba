/*
 * Formatters for classroom behaviour records and person picture records. Classroom columns are
 * read from Summary(record)'s Value, its Candidate and its FaceAttributes. Local helpers there
 * treat a member as missing unless Present reports it. Person picture columns read the record's
 * Human and Person objects and its top level. Keys left unanswered go to EventCell: classroom
 * records pass no event type, while person picture records pass "FacePicAnalyse" with "Time".
 * CollectPictures passes face, scene and body paths to AddPicture under fixed column and folder
 * names.
 */
#include "exceldataformaterpeople.h"

#include <QString>

#include "exceldatafields.h"

namespace Tolvane {

using namespace ExcelField;

namespace {

// Integer cell when the member exists and is not null.
std::string IntTextIfPresent(const Json::Value& object, const std::string& name)
{
    return Present(object, name) ? IntText(Member(object, name)) : std::string();
}

// This is the text counterpart of IntTextIfPresent, with the same presence test.
std::string TextIfPresent(const Json::Value& object, const std::string& name)
{
    return Present(object, name) ? Text(Member(object, name)) : std::string();
}

}  // namespace

// --- classroom behaviour ---

std::optional<std::string> CExcelDataFormaterForIntelliRoomMgr::KindCell(const std::string& key,
                                                                         const Json::Value& record) const
{
    const Json::Value& value = Member(Summary(record), "Value");
    const Json::Value& candidate = Member(value, "Candidate");
    const Json::Value& face = Member(value, "FaceAttributes");
    if (KeyIs(key, "Similarity")) {
        // For example, a similarity of 92 gives "92%"; an absent one gives an empty cell.
        return Present(candidate, "Similarity") ? IntText(Member(candidate, "Similarity")) + "%" : std::string();
    }
    if (KeyIsAny(key, {"Age", "Mask", "Beard", "Glasses"})) {
        return IntTextIfPresent(face, key);
    }
    if (KeyIsAny(key, {"Emotion", "Sex"})) {
        return TextIfPresent(face, key);
    }
    if (KeyIs(key, "Name")) {
        return TextIfPresent(candidate, key);
    }
    if (KeyIs(key, "ActionType")) {
        const Json::Value& action = Member(value, "Action");
        // A missing or non-string action is translated as empty text.
        return Translate(action.isString() ? action.asString() : std::string());
    }
    if (KeyIs(key, "PresetPoints")) {
        // The PresetPoints column reads the member PresetID.
        return IntTextIfPresent(value, "PresetID");
    }
    if (KeyIs(key, "IsStranger")) {
        return IntTextIfPresent(value, key);
    }
    if (KeyIs(key, "FaceDB")) {
        // The column key decides whether there is a database; the name is always "FaceDB".
        return Present(candidate, key) ? Text(Member(candidate, "FaceDB")) : std::string();
    }
    // Every key not handled here reaches EventCell with std::nullopt instead of an event type.
    return EventCell(key, record, std::nullopt);
}

void CExcelDataFormaterForIntelliRoomMgr::CollectPictures(Json::Value& record) const
{
    const Json::Value& value = Member(Summary(record), "Value");
    const std::string face = Text(Member(value, "FacePath"));
    const std::string target = Text(Member(value, "ScenePath"));
    // Face and scene pictures are added for every record, whether or not Value was found.
    AddPicture("FacePic", face, "facePic", record);
    AddPicture("TargetPic", target, "globalPic", record);
}

// --- person pictures ---

std::optional<std::string> CExcelDataFormaterForHumanImage::KindCell(const std::string& key,
                                                                     const Json::Value& record) const
{
    // Sex and age come only from Human, while emotion, name, mask, beard and glasses come from
    // Person.
    const Json::Value& human = Member(record, "Human");
    const Json::Value& person = Member(record, "Person");
    if (KeyIs(key, "Sex")) {
        return TextIfHas(human, key);
    }
    if (KeyIs(key, "Age")) {
        return IntTextIfHas(human, key);
    }
    if (KeyIsAny(key, {"Emotion", "Name"})) {
        return TextIfHas(person, key);
    }
    if (KeyIsAny(key, {"Mask", "Beard", "Glasses"})) {
        return IntTextIfHas(person, key);
    }
    if (KeyIsAny(key, {"CoatType", "TrousersType", "HasHat", "HasBag", "HairStyle", "HasUmbrella", "Bag", "Cap"})) {
        std::string text = IntTextIfHas(human, key);
        // "2" means "carries one": show the kind ("Bag", or "Cap" for a hat), shifted by one.
        if (text == "2" && KeyIsAny(key, {"HasBag", "HasHat"})) {
            // The three-letter "Has" prefix is dropped, so HasBag gives "Bag" and HasHat gives
            // "Hat", which is then renamed to the member "Cap".
            std::string kind = QString::fromStdString(key).mid(3).toStdString();
            if (KeyIs(kind, "Hat")) {
                kind = "Cap";
            }
            if (Has(human, kind)) {
                text = NextIntText(Member(human, kind));
            }
        }
        return text;
    }
    if (KeyIsAny(key, {"CoatColor", "TrousersColor"})) {
        return TextIfHas(human, key);
    }
    if (KeyIs(key, "FaceDB")) {
        // The database name comes from Range, read without a presence check.
        return Text(Member(record, "Range"));
    }
    if (KeyIs(key, "Similarity")) {
        // Similarity is shown as a plain unsigned number, with no percent sign.
        return UIntText(Member(record, "Similarity"));
    }
    if (KeyIs(key, "TaskName")) {
        return UIntText(Member(record, "TaskID"));
    }
    return EventCell(key, record, "FacePicAnalyse", "Time");
}

void CExcelDataFormaterForHumanImage::CollectPictures(Json::Value& record) const
{
    const std::string face =
        Text(Member(Element(Member(Member(record, "Person"), "Image"), 0), "FilePath"));
    // SceneImage is read as text itself, not through a FilePath member. The same path is added
    // twice, for the face scene and the body scene columns.
    const std::string scene = Text(Member(record, "SceneImage"));
    const std::string human = Text(Member(Member(Member(record, "Human"), "Image"), "FilePath"));
    AddPicture("FacePic", face, "facePic", record);
    AddPicture("FaceTargetPic", scene, "globalPic", record);
    AddPicture("HumanPic", human, "humanPic", record);
    AddPicture("HumanTargetPic", scene, "globalPic", record);
}

}  // namespace Tolvane
