/*
 * Formatters for non-motor and motor vehicle records. Simple columns are declared in MemberColumn
 * tables, each entry naming a column, the member it reads and whether that member is numeric.
 * FindColumn finds an entry by exact key, and ReadColumn reads it, giving empty text when the
 * member is absent. Motor vehicle records come in two shapes: newer ones with a summary Value, and
 * older ones with only Summary.TrafficCar. The shape decides the event type and where picture
 * paths are read. Other keys go to EventCell with an event type.
 */
#include "exceldataformatervehicles.h"

#include <QString>

#include "exceldatafields.h"

namespace Tolvane {

using namespace ExcelField;

namespace {

// A column read from a record member, as a number or as text.
struct MemberColumn {
    const char* column;  // compared exactly
    // This is the member read from the source object for the column.
    const char* member;
    // When true, the member is shown through IntText; when false, through Text.
    bool numeric;
};

// These columns are read from the summary's Value for non-motor records.
const MemberColumn kNonMotorColumns[] = {
    {"Occupancy", "NumOfCycling", true},
    {"Non-MotorVehicleColor", "Color", false},
    {"Non-MotorVehicleType", "Category", false},
    {"Helmet", "Helmet", true},
};

// These columns are read from Value when a motor vehicle record has one, before any other column
// is tried.
const MemberColumn kVehicleValueColumns[] = {
    {"PlateNumber", "PlateNumber", false},
    {"Country", "Country", false},
    {"PlateColor", "PlateColor", true},
    {"PlateType", "PlateType", true},
    {"VehicleColor", "VehicleColor", true},
    {"VehicleType", "Type", true},
    {"Brand", "Brand", true},
};

// These columns are read from Summary.TrafficCar. Names shared with the Value table read
// differently here, for example PlateColor as text and VehicleType from Category.
const MemberColumn kTrafficCarColumns[] = {
    {"PlateNumber", "PlateNumber", false},
    {"Country", "Country", false},
    {"PlateColor", "PlateColor", false},
    {"PlateType", "PlateType", false},
    {"VehicleColor", "VehicleColor", false},
    {"VehicleType", "Category", false},
    {"SafeBelt", "SafeBelt", false},
    {"Calling", "Calling", true},
    {"Smoking", "Smoking", true},
    {"SunShade", "SunShade", false},
    {"Brand", "VehicleSign", false},
    {"SubBrand", "SubBrand", true},
    {"BrandYear", "BrandYear", true},
};

// A linear search: the first entry whose column equals key wins, and nullptr is returned when none
// does.
template <std::size_t N>
const MemberColumn* FindColumn(const MemberColumn (&columns)[N], const std::string& key)
{
    for (const MemberColumn& column : columns) {
        if (key == column.column) {
            return &column;
        }
    }
    return nullptr;
}

// The member's cell; empty when the object has no such member.
std::string ReadColumn(const MemberColumn& column, const Json::Value& object)
{
    if (!Has(object, column.member)) {
        return std::string();
    }
    const Json::Value& member = Member(object, column.member);
    return column.numeric ? IntText(member) : Text(member);
}

// The first character of a UTF-8 text, a whole code point.
std::string FirstCharacter(const std::string& text)
{
    // The text is decoded to UTF-16, so a character stored as a surrogate pair can be kept whole.
    const QString q = QString::fromUtf8(text.data(), static_cast<int>(text.size()));
    if (q.isEmpty()) {
        return std::string();
    }
    // For example, a text starting with a surrogate pair keeps two UTF-16 units, while any other
    // first character keeps one.
    const int length = (q.size() > 1 && q.at(0).isHighSurrogate() && q.at(1).isLowSurrogate()) ? 2 : 1;
    return q.left(length).toUtf8().toStdString();
}

}  // namespace

// --- non-motor vehicles ---

std::optional<std::string> CExcelDataFormaterForNonMotorVehicle::KindCell(const std::string& key,
                                                                          const Json::Value& record) const
{
    const Json::Value& summary = Summary(record);
    if (const MemberColumn* column = FindColumn(kNonMotorColumns, key)) {
        return ReadColumn(*column, Member(summary, "Value"));
    }
    if (KeyIs(key, "TaskName")) {
        return UIntText(Member(record, "TaskID"));
    }
    return EventCell(key, record, Text(Member(summary, "Key")));
}

void CExcelDataFormaterForNonMotorVehicle::CollectPictures(Json::Value& record) const
{
    const Json::Value& value = Member(Summary(record), "Value");
    const std::string face = Text(Member(Member(value, "FaceImageInfo"), "FilePath"));
    const std::string vehicle = Text(Member(Member(value, "ImageInfo"), "FilePath"));
    AddPicture("FacePic", face, "facePic", record);
    // The target picture comes from the record's top level, not from Value.
    AddPicture("Non-MotorVehiclePic", vehicle, "non-MotorPic", record);
    AddPicture("TargetPic", Text(Member(record, "FilePath")), "globalPic", record);
}

// --- motor vehicles ---

std::optional<std::string> CExcelDataFormaterForVehicle::KindCell(const std::string& key,
                                                                  const Json::Value& record) const
{
    const Json::Value& summary = Summary(record);
    const Json::Value& value = Member(summary, "Value");
    // TrafficCar is read from "Summary" directly, not through Summary(record). It serves as the
    // older records' source and also answers columns that Value lacks.
    const Json::Value& car = Member(Member(record, "Summary"), "TrafficCar");
    const Json::Value& candidate = Member(car, "CandidateVehicle");

    // Value columns take priority. A key found in both tables reads Value when present and
    // otherwise falls through to TrafficCar.
    if (!value.isNull()) {
        if (const MemberColumn* column = FindColumn(kVehicleValueColumns, key)) {
            return ReadColumn(*column, value);
        }
    }
    if (KeyIs(key, "Province")) {
        // Province is the first character of the PlateNumber cell, built through FormatCell just
        // as that column is.
        return FirstCharacter(FormatCell("PlateNumber", record));
    }
    if (KeyIs(key, "Attachment")) {
        std::string text;
        const Json::Value& attachments = Member(car, "Attachment");
        // For example, two attachments translating to "A" and "B" give "A+B". Parts that translate
        // to empty text are skipped without leaving a stray "+".
        for (Json::ArrayIndex i = 0; attachments.isArray() && i < attachments.size(); ++i) {
            const std::string part = TranslateValue(key, Text(Member(attachments[i], "Type")));
            if (!part.empty()) {
                text += text.empty() ? part : "+" + part;
            }
        }
        return text;
    }
    if (KeyIs(key, "VehicleDB")) {
        return Text(Member(candidate, "DBName"));
    }
    if (KeyIs(key, "VehicleDBType")) {
        return Text(Member(candidate, "GroupType"));
    }
    if (const MemberColumn* column = FindColumn(kTrafficCarColumns, key)) {
        return ReadColumn(*column, car);
    }
    if (KeyIs(key, "TaskName")) {
        return UIntText(Member(record, "TaskID"));
    }
    if (KeyIs(key, "RefuelingPoint")) {
        return Text(Member(car, "RegionName"));
    }
    if (KeyIs(key, "channelNo")) {
        // The stored channel is shown one higher, so 0 shows as 1.
        return std::to_string(UIntValue(Member(record, "Channel")) + 1);
    }
    // Older records name their type by what the traffic record holds.
    const char* olderType = candidate.isNull() ? "TrafficJunction" : "VehicleRecognition";
    // For example, no Value and no CandidateVehicle gives TrafficJunction, and no Value with a
    // candidate gives VehicleRecognition. With Value, the summary's Key is used.
    return EventCell(key, record, value.isNull() ? olderType : Text(Member(summary, "Key")));
}

void CExcelDataFormaterForVehicle::CollectPictures(Json::Value& record) const
{
    const Json::Value& value = Member(Summary(record), "Value");
    std::string plate;
    std::string vehicle;
    std::string target;
    // Newer records keep plate and vehicle paths at the top level and the scene in Value. Older
    // records read plate and vehicle from TrafficCar and the scene from the top level.
    if (!value.isNull()) {
        plate = Text(Member(record, "PlateFilePath"));
        vehicle = Text(Member(record, "FilePath"));
        target = Text(Member(Member(value, "ImageInfo"), "FilePath"));
    } else {
        const Json::Value& car = Member(Member(record, "Summary"), "TrafficCar");
        plate = Text(Member(Member(car, "PlateImageInfo"), "FilePath"));
        vehicle = Text(Member(Member(car, "ImageInfo"), "FilePath"));
        target = Text(Member(record, "FilePath"));
    }
    AddPicture("PlatePic", plate, "platePic", record);
    AddPicture("VehiclePic", vehicle, "vehiclePic", record);
    AddPicture("TargetPic", target, "globalPic", record);
}

}  // namespace Tolvane
