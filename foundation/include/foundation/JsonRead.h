#pragma once
// Guarded JSON reading and writing. The JSON library throws on member access of a
// non-object, on out-of-range integer reads and on very deep nesting; every helper here
// answers a defined value instead and never throws.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include <json/json.h>

namespace Foundation {

// The member named `name` of an object, or null when `value` is not an object or has no
// such member.
inline const Json::Value* JsonFind(const Json::Value& value, const std::string& name) noexcept
{
    if (!value.isObject()) {
        return nullptr;
    }
    return value.find(name.data(), name.data() + name.size());
}

// A copy of the member, or a null value.
inline Json::Value JsonMember(const Json::Value& value, const std::string& name)
{
    const Json::Value* member = JsonFind(value, name);
    return member ? *member : Json::Value();
}

// Members of an object, elements of an array, 0 for any other value.
inline int JsonMemberCount(const Json::Value& value) noexcept
{
    return (value.isObject() || value.isArray()) ? static_cast<int>(value.size()) : 0;
}

inline std::vector<std::string> JsonMemberNames(const Json::Value& value)
{
    return value.isObject() ? value.getMemberNames() : std::vector<std::string>();
}

inline bool JsonIsNumber(const Json::Value& value) noexcept
{
    const Json::ValueType t = value.type();
    return t == Json::intValue || t == Json::uintValue || t == Json::realValue;
}

// A number that an int can hold: an integer in the int range as it is, a real truncated
// toward zero when the result is in the int range. False, and `out` untouched, for any
// other value: a number out of range is never cut to its low bits or saturated.
inline bool JsonReadInt(const Json::Value& value, int& out) noexcept
{
    switch (value.type()) {
    case Json::intValue:
    case Json::uintValue:
        if (!value.isInt()) {
            return false;
        }
        out = value.asInt();
        return true;
    case Json::realValue: {
        const double d = std::trunc(value.asDouble());
        if (!(d >= static_cast<double>(std::numeric_limits<int>::min())
              && d <= static_cast<double>(std::numeric_limits<int>::max()))) {
            return false;  // out of range, infinite or NaN
        }
        out = static_cast<int>(d);
        return true;
    }
    default:
        return false;
    }
}

// A number that a 32-bit unsigned field can hold: an integer from 0 to 2^32 - 1, a real
// truncated toward zero into that range. False, and `out` untouched, for anything else
// (a negative number is never read as a large one).
inline bool JsonReadUInt32(const Json::Value& value, uint32_t& out) noexcept
{
    switch (value.type()) {
    case Json::intValue:
    case Json::uintValue:
        if (!value.isUInt()) {
            return false;
        }
        out = value.asUInt();
        return true;
    case Json::realValue: {
        const double d = std::trunc(value.asDouble());
        if (!(d >= 0.0 && d <= static_cast<double>(std::numeric_limits<uint32_t>::max()))) {
            return false;
        }
        out = static_cast<uint32_t>(d);
        return true;
    }
    default:
        return false;
    }
}

// A number that a float can hold (reals beyond the float range are refused).
inline bool JsonReadFloat(const Json::Value& value, float& out) noexcept
{
    if (!JsonIsNumber(value)) {
        return false;
    }
    const double d = value.asDouble();
    if (!(std::fabs(d) <= static_cast<double>(std::numeric_limits<float>::max()))) {
        return false;
    }
    out = static_cast<float>(d);
    return true;
}

// A member of an object a page sent, read as a number field of its own: false when it holds a
// number the field cannot hold (out of its range), and the call that sent the object is then
// refused, as for a parameter of its own; else true, with `out` set when the member holds a
// number the field holds, and untouched for anything else (no member, null, a text: read as
// the caller reads them).
inline bool JsonReadIntMember(const Json::Value& object, const std::string& name, int& out) noexcept
{
    const Json::Value* member = JsonFind(object, name);
    return member == nullptr || !JsonIsNumber(*member) || JsonReadInt(*member, out);
}

inline bool JsonReadUInt32Member(const Json::Value& object, const std::string& name, uint32_t& out) noexcept
{
    const Json::Value* member = JsonFind(object, name);
    return member == nullptr || !JsonIsNumber(*member) || JsonReadUInt32(*member, out);
}

// True when each element of an array the page sent (or the object itself) holds no number out
// of the int range in the named members (JsonReadIntMember): a call is refused before it acts
// on any element.
inline bool JsonIntMembersFit(const Json::Value& objects, std::initializer_list<const char*> names)
{
    auto fits = [&names](const Json::Value& object) {
        for (const char* name : names) {
            int out = 0;
            if (!JsonReadIntMember(object, name, out)) {
                return false;
            }
        }
        return true;
    };
    if (!objects.isArray()) {
        return fits(objects);
    }
    for (const Json::Value& object : objects) {
        if (!fits(object)) {
            return false;
        }
    }
    return true;
}

// A number as an int (see JsonReadInt); the fallback for any other value and for a number
// out of the int range.
inline int JsonToInt(const Json::Value& value, int fallback = 0) noexcept
{
    int out = fallback;
    return JsonReadInt(value, out) ? out : fallback;
}

inline double JsonToDouble(const Json::Value& value, double fallback = 0.0) noexcept
{
    return JsonIsNumber(value) ? value.asDouble() : fallback;
}

inline bool JsonToBool(const Json::Value& value, bool fallback = false) noexcept
{
    return value.isBool() ? value.asBool() : fallback;
}

// The value's string when it is a string value, else the empty string.
inline std::string JsonStringOrEmpty(const Json::Value& value)
{
    return value.isString() ? value.asString() : std::string();
}

// Pointer to the characters of a string value (owned by `value`), else "".
inline const char* JsonCStringOrEmpty(const Json::Value& value) noexcept
{
    return value.isString() ? value.asCString() : "";
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

// Parses the text in [begin, end) in place (comments not collected). On failure `root` is
// left as it was.
inline bool JsonParse(const char* begin, const char* end, Json::Value& root) noexcept
{
    if (begin == nullptr || end < begin) {
        return false;
    }
    try {
        Json::Reader reader;
        Json::Value parsed;
        if (!reader.parse(begin, end, parsed, false)) {
            return false;
        }
        root.swap(parsed);
        return true;
    } catch (...) {
        return false;
    }
}

// Parses the whole text (comments not collected). On failure `root` is left as it was.
inline bool JsonParse(const char* text, Json::Value& root) noexcept
{
    return text != nullptr && JsonParse(text, text + std::strlen(text), root);
}

inline bool JsonParse(const std::string& text, Json::Value& root) noexcept
{
    return JsonParse(text.data(), text.data() + text.size(), root);
}

// Styled text: one member per line, three spaces of indentation, closing newline.
inline std::string JsonStyledText(const Json::Value& value)
{
    Json::StyledWriter writer;
    return writer.write(value);
}

// Compact one-line text with a closing newline.
inline std::string JsonFastText(const Json::Value& value)
{
    Json::FastWriter writer;
    return writer.write(value);
}

#pragma GCC diagnostic pop

// Parses a request text; on success `params` becomes its member "params" (null when there
// is none or the root is not an object). On failure `params` is left as it was.
inline bool ParseJsonRequestParams(const char* requestText, Json::Value& params) noexcept
{
    Json::Value root;
    if (!JsonParse(requestText, root)) {
        return false;
    }
    try {
        params = JsonMember(root, "params");
    } catch (...) {
        return false;
    }
    return true;
}

}  // namespace Foundation
