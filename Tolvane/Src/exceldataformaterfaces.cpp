/*
 * Formatters for face recognition and detection records, face picture analysis records and person
 * trait records. Each KindCell answers its columns from nested objects of the record and hands the
 * rest to EventCell with an event type. CollectPictures passes face, database, body and scene
 * picture paths to AddPicture. Face picture analysis records come in two shapes. Those with an
 * "attrs" list are filled through FillContent and FormatAttributeCell, from an attribute map
 * translated once per record. Those without the list use the base FillContent and this class's
 * KindCell. The anonymous-namespace helpers take an attribute from whichever of two objects holds
 * it.
 */
#include "exceldataformaterfaces.h"

#include "exceldatafields.h"

namespace Tolvane {

using namespace ExcelField;

namespace {

// This is the event type given to EventCell for both shapes of face picture analysis record.
const char kFacePicAnalyse[] = "FacePicAnalyse";

// The attribute read from the first object that has it, as text; the second object is
// asked only when the first gave an empty text.
std::string TextOfEither(const Json::Value& first, const Json::Value& second, const std::string& key)
{
    std::string text = TextIfHas(first, key);
    return text.empty() ? TextIfHas(second, key) : text;
}

// As a number from the first object that has the member.
std::string IntOfEither(const Json::Value& first, const Json::Value& second, const std::string& key)
{
    // The choice is made by presence, not by emptiness as in TextOfEither: if first has the
    // member, it wins whatever its value, and second is read only when first lacks it.
    return Has(first, key) ? IntText(Member(first, key)) : IntTextIfHas(second, key);
}

// The event type of S: recognition records tell known people from strangers.
std::string FaceEventType(const Json::Value& summary)
{
    const Json::Value& value = Member(summary, "Value");
    const std::string type = Text(Member(summary, "Key"));
    if (KeyIs(type, "FaceRecognitionRecord")) {
        const Json::Value& candidates = Member(value, "Candidates");
        // A missing Candidates list, a non-array one and an empty array all give the stranger
        // type.
        const bool recognised = candidates.isArray() && candidates.size() > 0;
        return recognised ? "FaceRecognitionRecordNormal" : "FaceRecognitionRecordStranger";
    }
    // Detection records flagged IsStranger 2 get the same stranger type; any other flag value, and
    // every other event type, passes through unchanged.
    if (KeyIs(type, "FaceDetectionRecord") && IntValue(Member(value, "IsStranger")) == 2) {
        return "FaceRecognitionRecordStranger";
    }
    return type;
}

}  // namespace

// --- face recognition and detection ---

std::optional<std::string> CExcelDataFormaterForFaceAttr::KindCell(const std::string& key,
                                                                   const Json::Value& record) const
{
    const Json::Value& summary = Summary(record);
    const Json::Value& value = Member(summary, "Value");
    const Json::Value& candidates = Member(value, "Candidates");
    // Each person column reads only the first candidate in the list.
    const Json::Value& person = Member(Element(candidates, 0), "Person");

    if (KeyIsAny(key, {"Sex", "Emotion"})) {
        // Sex and emotion may sit directly on Value or under its Object member; the direct one is
        // used unless its text is empty.
        return TextOfEither(value, Member(value, "Object"), key);
    }
    if (KeyIsAny(key, {"Age", "Mask", "Beard", "Glasses"})) {
        // For the numeric attributes, the direct member on Value wins whenever Value has it.
        return IntOfEither(value, Member(value, "Object"), key);
    }
    if (KeyIs(key, "Similarity")) {
        const Json::Value& similarity = Member(Element(candidates, 0), "Similarity");
        // For example, a similarity of 87 gives "87%"; a null similarity gives an empty cell.
        return similarity.isNull() ? std::string() : IntText(similarity) + "%";
    }
    if (KeyIsAny(key, {"Academe", "ClassName", "StudentID", "DormName"})) {
        return Text(Member(Member(person, "CustomStudentInfo"), key));
    }
    if (KeyIsAny(key, {"Post", "Department"})) {
        return Text(Member(Member(person, "CustomProfessionInfo"), key));
    }
    if (KeyIsAny(key, {"Name", "CertificateType"})) {
        return Text(Member(person, key));
    }
    // All four identity columns show the same ID member, whichever key asked for it.
    if (KeyIsAny(key, {"IC", "Passport", "Military", "ID"})) {
        return Text(Member(person, "ID"));
    }
    if (KeyIs(key, "FaceDB")) {
        return Text(Member(person, "GroupName"));
    }
    if (KeyIs(key, "TaskName")) {
        // The task column shows the task ID number, not a name.
        return UIntText(Member(record, "TaskID"));
    }
    // The remaining columns use the type from FaceEventType, so recognition records split into
    // normal and stranger events.
    return EventCell(key, record, FaceEventType(summary));
}

void CExcelDataFormaterForFaceAttr::CollectPictures(Json::Value& record) const
{
    const Json::Value& value = Member(Summary(record), "Value");
    const std::string face = Text(Member(record, "FilePath"));
    // The face-database picture is the first image of the first candidate's person.
    const std::string faceDb = Text(Member(
        Element(Member(Member(Element(Member(value, "Candidates"), 0), "Person"), "Image"), 0), "FilePath"));
    const std::string target = Text(Member(Member(value, "ImageInfo"), "FilePath"));
    // All three pictures are added without checking whether their paths were found.
    AddPicture("FacePic", face, "facePic", record);
    AddPicture("FaceDBPic", faceDb, "faceDBPic", record);
    AddPicture("TargetPic", target, "globalPic", record);
}

// --- face picture analysis ---

Json::Value CExcelDataFormaterForFaceImage::FillContent(const Json::Value& record) const
{
    const Json::Value& list = Member(record, "attrs");
    if (list.isNull()) {
        // Records without an attribute list are filled by the base class.
        return IExcelDataFormater::FillContent(record);
    }

    // The map is built once per record, so each column reads its translated attribute by column
    // name.
    Json::Value attributes(Json::objectValue);
    // A non-array "attrs" leaves the map empty, and the row is still filled.
    for (Json::ArrayIndex i = 0; list.isArray() && i < list.size(); ++i) {
        const Json::Value& element = list[i];
        std::string name = Text(Member(element, "name"));
        const Json::Value& origin = Member(element, "originValue");
        std::string value;
        // Gender and Expression are renamed to the column names Sex and Emotion and kept as text.
        // Every other attribute, such as Age, keeps its name and is taken as an integer.
        if (KeyIs(name, "Gender") || KeyIs(name, "Expression")) {
            name = KeyIs(name, "Gender") ? "Sex" : "Emotion";
            value = Text(origin);
        } else {
            value = IntText(origin);
        }
        // TranslateValue gets the column name, so the renamed attributes translate under Sex and
        // Emotion. A repeated name overwrites the earlier entry.
        attributes[name] = TranslateValue(name, value);
    }

    // Each column key is passed to FormatAttributeCell together with the same attribute map.
    return FillRow([&](const std::string& key) { return FormatAttributeCell(key, record, attributes); });
}

// Columns are answered from the record's top level and the attribute map; keys EventCell leaves
// without a value fall through to PictureLink.
std::string CExcelDataFormaterForFaceImage::FormatAttributeCell(const std::string& key, const Json::Value& record,
                                                                const Json::Value& attributes) const
{
    if (KeyIs(key, "Similarity")) {
        const Json::Value& similarity = Member(record, "similarity");
        return similarity.isNull() ? std::string() : IntText(similarity) + "%";
    }
    if (KeyIs(key, "FaceDB")) {
        return Text(Member(record, "GroupName"));
    }
    if (KeyIs(key, "Name")) {
        return Text(Member(record, "PersonName"));
    }
    if (KeyIsAny(key, {"Sex", "Emotion", "Age", "Mask", "Beard", "Glasses"})) {
        return Text(Member(attributes, key));
    }
    if (KeyIs(key, "TaskName")) {
        return UIntText(Member(record, "TaskID"));
    }
    // Only when EventCell returns no value is the key treated as a picture column.
    if (std::optional<std::string> cell = EventCell(key, record, kFacePicAnalyse)) {
        return *cell;
    }
    return PictureLink(key, record);
}

std::optional<std::string> CExcelDataFormaterForFaceImage::KindCell(const std::string& key,
                                                                    const Json::Value& record) const
{
    // For records without "attrs", attributes come from the Person object and the database name
    // comes from Range.
    const Json::Value& person = Member(record, "Person");
    if (KeyIsAny(key, {"Sex", "Emotion", "Name"})) {
        return TextIfHas(person, key);
    }
    if (KeyIsAny(key, {"Age", "Mask", "Beard", "Glasses", "Eye", "Mouth", "Race"})) {
        return IntTextIfHas(person, key);
    }
    if (KeyIs(key, "FaceDB")) {
        return TextIfHas(record, "Range");
    }
    if (KeyIs(key, "Similarity")) {
        return IntTextIfHas(record, key);
    }
    if (KeyIs(key, "TaskName")) {
        // The cell is empty when TaskID is absent, whereas the recognition formatter reads TaskID
        // unconditionally.
        return Has(record, "TaskID") ? UIntText(Member(record, "TaskID")) : std::string();
    }
    // This shape passes "Time" as an extra argument to EventCell; the attribute-list path does
    // not.
    return EventCell(key, record, kFacePicAnalyse, "Time");
}

void CExcelDataFormaterForFaceImage::CollectPictures(Json::Value& record) const
{
    std::string face;
    std::string target;
    // The two shapes keep their paths in different places. With "attrs", both paths are top-level
    // members. Without it, the face is the person's first image and the scene comes from
    // SceneImage.
    if (Has(record, "attrs")) {
        face = Text(Member(record, "FilePath"));
        target = Text(Member(record, "SceneFilePath"));
    } else {
        face = Text(Member(Element(Member(Member(record, "Person"), "Image"), 0), "FilePath"));
        target = Text(Member(Member(record, "SceneImage"), "FilePath"));
    }
    AddPicture("FacePic", face, "facePic", record);
    AddPicture("TargetPic", target, "globalPic", record);
}

// --- person traits ---

std::optional<std::string> CExcelDataFormaterForHumanTrait::KindCell(const std::string& key,
                                                                    const Json::Value& record) const
{
    const Json::Value& summary = Summary(record);
    const Json::Value& value = Member(summary, "Value");
    const Json::Value& face = Member(value, "FaceAttributes");
    const Json::Value& human = Member(value, "HumanAttributes");
    // Body attributes come from the person object when there is one, else from the value.
    const Json::Value& body = human.isNull() ? value : human;

    if (KeyIs(key, "Sex")) {
        // Sex prefers the body object and falls back to the face object only when HumanAttributes
        // has no Sex.
        return Has(human, key) ? Text(Member(human, key)) : TextIfHas(face, key);
    }
    if (KeyIs(key, "Age")) {
        // Age is read the other way round: face attributes first, body attributes second.
        return IntOfEither(face, human, key);
    }
    if (KeyIs(key, "Emotion")) {
        return TextIfHas(face, key);
    }
    if (KeyIs(key, "Glasses")) {
        // The column is named Glasses, but the face member is named Glass.
        return IntTextIfHas(face, "Glass");
    }
    if (KeyIsAny(key, {"Mask", "Beard"})) {
        return IntTextIfHas(face, key);
    }
    if (KeyIsAny(key, {"CoatType", "TrousersType", "HasHat", "HasBag", "HairStyle", "HasUmbrella", "Bag", "Cap",
                       "RelateChan"})) {
        // The bag or cap kind is read from HumanAttributes only. For example, HasBag 2 with no
        // HumanAttributes keeps the text "2", even if Value has a Bag member.
        std::string text = IntTextIfHas(body, key);
        // "2" means "carries one": show the kind of bag or cap, shifted by one.
        if (text == "2" && KeyIsAny(key, {"HasBag", "HasHat"})) {
            const char* kind = KeyIs(key, "HasBag") ? "Bag" : "Cap";
            if (Has(human, kind)) {
                text = NextIntText(Member(human, kind));
            }
        }
        return text;
    }
    if (KeyIsAny(key, {"CoatColor", "TrousersColor"})) {
        return TextIfHas(body, key);
    }
    if (KeyIs(key, "TaskName")) {
        return UIntText(Member(record, "TaskID"));
    }
    // The remaining columns use the summary's Key as the event type.
    return EventCell(key, record, Text(Member(summary, "Key")));
}

void CExcelDataFormaterForHumanTrait::CollectPictures(Json::Value& record) const
{
    const Json::Value value = Member(Summary(record), "Value");
    // With HumanAttributes, all four pictures come from Value. Without it, the face and body
    // pictures come from the record's top level and no scene pictures are added.
    if (!Member(value, "HumanAttributes").isNull()) {
        AddPicture("FacePic", Text(Member(value, "FacePath")), "facePic", record);
        AddPicture("FaceTargetPic", Text(Member(value, "FaceScenePath")), "globalPic", record);
        AddPicture("HumanPic", Text(Member(value, "HumanPath")), "humanPic", record);
        AddPicture("HumanTargetPic", Text(Member(value, "HumanSceneImage")), "globalPic", record);
    } else {
        AddPicture("FacePic", Text(Member(record, "FacePath")), "facePic", record);
        AddPicture("HumanPic", Text(Member(record, "FilePath")), "humanPic", record);
    }
}

}  // namespace Tolvane
