/*
 * Tolerant readers of page and device JSON for the spreadsheet formatters. Any lookup that misses,
 * meets the wrong type or runs past an array answers one shared static null, so callers chain
 * Member, Element and Summary without checks and convert the result with Text, IntValue or their
 * variants. These clamp or fall back to a default instead of failing. The time helpers read the
 * device's fixed layout and write the compact file-name form, and KeyIs compares column keys
 * without regard to case.
 */
#include "exceldatafields.h"

#include <cmath>
#include <cstring>
#include <limits>

#include <QDate>
#include <QString>
#include <QTime>

#include "texthelpers.h"
#include "timetext.h"

namespace Tolvane {
namespace ExcelField {

const Json::Value& Null()
{
    // A function-local static, so the reference handed out stays valid for the program's whole
    // life and callers may keep it.
    static const Json::Value kNull;
    return kNull;
}

const Json::Value& Member(const Json::Value& value, const char* name)
{
    if (!value.isObject() || name == nullptr) {
        return Null();
    }
    const Json::Value* found = value.find(name, name + std::strlen(name));
    return found ? *found : Null();
}

const Json::Value& Member(const Json::Value& value, const std::string& name)
{
    if (!value.isObject()) {
        return Null();
    }
    const Json::Value* found = value.find(name.data(), name.data() + name.size());
    return found ? *found : Null();
}

const Json::Value& Element(const Json::Value& value, unsigned index)
{
    // Checked first: index 5 of a three-element array, or any index of a non-array, answers the
    // shared null.
    if (!value.isArray() || index >= value.size()) {
        return Null();
    }
    return value[index];
}

const Json::Value& FirstIfArray(const Json::Value& value)
{
    // A non-array passes through unchanged; an empty array gives null.
    return value.isArray() ? Element(value, 0) : value;
}

const Json::Value& Summary(const Json::Value& record)
{
    // The record's "SummaryNew" member, or its first element when it is an array.
    return FirstIfArray(Member(record, "SummaryNew"));
}

bool Has(const Json::Value& value, const std::string& name)
{
    // Unlike Present, a member holding null still counts: in {"a": null} "a" is had but not
    // present.
    return value.isObject() && value.find(name.data(), name.data() + name.size()) != nullptr;
}

bool Present(const Json::Value& value, const std::string& name)
{
    return !Member(value, name).isNull();
}

std::string Text(const Json::Value& value)
{
    // Numbers give empty text here; callers wanting digits use IntText or UIntText.
    if (value.isString()) {
        return value.asString();
    }
    if (value.isBool()) {
        return value.asBool() ? "true" : "false";
    }
    return std::string();
}

int64_t IntValue(const Json::Value& value)
{
    switch (value.type()) {
    case Json::intValue:
        return value.asLargestInt();
    case Json::uintValue:
        return static_cast<int64_t>(value.asLargestUInt());
    // Reals truncate toward zero, NaN gives 0 and values beyond the int64 range clamp to its ends:
    // -2.7 gives -2, 1e30 gives 9223372036854775807.
    case Json::realValue: {
        const double d = value.asDouble();
        if (std::isnan(d)) {
            return 0;
        }
        if (d >= static_cast<double>(std::numeric_limits<int64_t>::max())) {
            return std::numeric_limits<int64_t>::max();
        }
        if (d <= static_cast<double>(std::numeric_limits<int64_t>::min())) {
            return std::numeric_limits<int64_t>::min();
        }
        return static_cast<int64_t>(d);
    }
    case Json::booleanValue:
        return value.asBool() ? 1 : 0;
    default:
        return 0;
    }
}

uint64_t UIntValue(const Json::Value& value)
{
    // A uint is read directly, keeping its full 64-bit range.
    if (value.type() == Json::uintValue) {
        return value.asLargestUInt();
    }
    const int64_t signedValue = IntValue(value);
    // A negative number keeps only its low 32 bits: -1 becomes 4294967295.
    if (signedValue < 0) {
        return static_cast<uint32_t>(static_cast<uint64_t>(signedValue));
    }
    return static_cast<uint64_t>(signedValue);
}

std::string IntText(const Json::Value& value)
{
    // Unsigned values bypass IntValue, so 18446744073709551615 prints as itself.
    if (value.type() == Json::uintValue) {
        return std::to_string(value.asLargestUInt());
    }
    return std::to_string(IntValue(value));
}

std::string UIntText(const Json::Value& value)
{
    return std::to_string(UIntValue(value));
}

std::string NextIntText(const Json::Value& value)
{
    const int64_t number = IntValue(value);
    // Non-negative numbers add in unsigned arithmetic, so 9223372036854775807 yields
    // 9223372036854775808 without signed overflow; negatives add signed, -1 giving 0.
    return number < 0 ? std::to_string(number + 1) : std::to_string(static_cast<uint64_t>(number) + 1u);
}

std::string TextIfHas(const Json::Value& object, const std::string& name)
{
    // A missing member gives empty text, and so does a present null member, through Text.
    return Has(object, name) ? Text(Member(object, name)) : std::string();
}

std::string IntTextIfHas(const Json::Value& object, const std::string& name)
{
    return Has(object, name) ? IntText(Member(object, name)) : std::string();
}

QDateTime ReadDeviceTime(const std::string& text)
{
    QDate date;
    QTime time;
    bool fixed = false;
    // Any text that does not fit the fixed layout answers an invalid QDateTime, which CompactTime
    // turns into empty text.
    if (!ReadFixedTimeFields(text, "yyyy-MM-dd hh:mm:ss", &date, &time, &fixed)) {
        return QDateTime();
    }
    // Marked UTC so later second arithmetic and formatting see the read fields unchanged, with no
    // local-zone shift.
    return QDateTime(date, time, Qt::UTC);
}

std::string CompactTime(const QDateTime& time)
{
    return time.isValid() ? time.toString(QStringLiteral("yyyyMMddhhmmss")).toStdString() : std::string();
}

bool KeyIs(const std::string& key, const char* name)
{
    const std::size_t length = std::strlen(name);
    bool ascii = true;
    // Any byte of 0x80 or above sends the comparison to StringEqualsQt; plain ASCII keys are
    // folded here, A to Z only, so "snaptime" matches "SnapTime".
    for (unsigned char c : key) {
        ascii = ascii && c < 0x80;
    }
    if (!ascii) {
        return StringEqualsQt(key, name, true);
    }
    // Lengths are compared in bytes before any folding.
    if (key.size() != length) {
        return false;
    }
    for (std::size_t i = 0; i < length; ++i) {
        const auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; };
        if (lower(static_cast<unsigned char>(key[i])) != lower(static_cast<unsigned char>(name[i]))) {
            return false;
        }
    }
    return true;
}

bool KeyIsAny(const std::string& key, std::initializer_list<const char*> names)
{
    // The first match wins; an empty list answers false.
    for (const char* name : names) {
        if (KeyIs(key, name)) {
            return true;
        }
    }
    return false;
}

}  // namespace ExcelField
}  // namespace Tolvane
