/*
 * Tests the wrappers that expose a member or free function as a JSON-called method. The request
 * text is parsed, its "params" object is checked by parameter name, count and type, and each value
 * is converted to its parameter's type. The reply is styled JSON holding the caller's id and the
 * result. CheckParams and CheckParamsText refuse what fails those checks, while Invoke converts
 * without checking and answers empty when the text does not parse or the call throws. The JsonRead
 * tests pin the guarded readers: they never throw, truncate numbers toward zero and refuse values
 * outside the target type's range.
 */
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <foundation/ComMethod.h>
#include <foundation/JsonRead.h>

using Foundation::IComInterface;
using Foundation::MakeComMethod;

namespace {

// Each member records how its parameter arrived.
struct Probe {
    // Stays at this marker until some member runs; the parse-failure test relies on this.
    std::string got = "<not called>";
    bool Int(int v) { got = std::to_string(v); return true; }
    bool Long(long v) { got = std::to_string(v); return true; }
    // Uses default stream formatting, so -3000000000 prints as "-3e+09".
    bool Float(float v) { std::ostringstream o; o << v; got = o.str(); return true; }
    bool Bool(bool v) { got = v ? "true" : "false"; return true; }
    bool String(std::string v) { got = "'" + v + "'"; return true; }
    bool CStr(const char* v) { got = "'" + std::string(v) + "'"; return true; }
    // JsonFastText ends its text with a newline, as the Mix test's expected output shows, and
    // pop_back removes it.
    bool Value(Json::Value v) { got = Foundation::JsonFastText(v); got.pop_back(); return true; }
};

// Any kind not listed, "value" included, gets the Json::Value member, and every method has the
// single parameter name "p".
std::unique_ptr<IComInterface> MethodFor(Probe* p, const std::string& kind)
{
    if (kind == "int") return std::unique_ptr<IComInterface>(MakeComMethod(p, &Probe::Int, {"p"}));
    if (kind == "long") return std::unique_ptr<IComInterface>(MakeComMethod(p, &Probe::Long, {"p"}));
    if (kind == "float") return std::unique_ptr<IComInterface>(MakeComMethod(p, &Probe::Float, {"p"}));
    if (kind == "bool") return std::unique_ptr<IComInterface>(MakeComMethod(p, &Probe::Bool, {"p"}));
    if (kind == "string") return std::unique_ptr<IComInterface>(MakeComMethod(p, &Probe::String, {"p"}));
    if (kind == "cstr") return std::unique_ptr<IComInterface>(MakeComMethod(p, &Probe::CStr, {"p"}));
    return std::unique_ptr<IComInterface>(MakeComMethod(p, &Probe::Value, {"p"}));
}

struct ParamCase {
    const char* kind;
    const char* params;  // the request's "params" text
    bool accepted;
    // probe.got after Invoke, which runs even for refused params. Refused cases therefore show the
    // default a failed conversion leaves: "0", "false" or "''".
    const char* converted;
};

// Integers truncate toward zero (3.7 gives 3, -2.9 gives -2) and are then range-checked, so
// 2147483647.9 passes as 2147483647 while 2147483648.0 is refused. Names match exactly, so "P"
// counts as missing. The long cases refuse 4294967296 as well. Bool and string accept only their
// own JSON types, and the Json::Value parameter accepts anything, with a missing one arriving as
// null.
const ParamCase kParamCases[] = {
    {"int", R"({"p":3})", true, "3"},
    {"int", R"({"p":3.7})", true, "3"},
    {"int", R"({"p":-2.9})", true, "-2"},
    {"int", R"({"p":"3"})", false, "0"},
    {"int", R"({"p":true})", false, "0"},
    {"int", R"({"p":null})", false, "0"},
    {"int", R"({"p":[3]})", false, "0"},
    {"int", R"({"P":3})", false, "0"},
    {"int", R"({})", false, "0"},
    // Numbers an int cannot hold are refused, never cut to their low bits or saturated.
    {"int", R"({"p":2147483647})", true, "2147483647"},
    {"int", R"({"p":-2147483648})", true, "-2147483648"},
    {"int", R"({"p":2147483647.9})", true, "2147483647"},
    {"int", R"({"p":-2147483648.9})", true, "-2147483648"},
    {"int", R"({"p":2147483648})", false, "0"},
    {"int", R"({"p":-2147483649})", false, "0"},
    {"int", R"({"p":4294967296})", false, "0"},
    {"int", R"({"p":3000000000})", false, "0"},
    {"int", R"({"p":-3000000000})", false, "0"},
    {"int", R"({"p":9223372036854775808})", false, "0"},
    {"int", R"({"p":18446744073709551615})", false, "0"},
    {"int", R"({"p":2147483648.0})", false, "0"},
    {"int", R"({"p":1e20})", false, "0"},
    {"int", R"({"p":-1e20})", false, "0"},
    {"long", R"({"p":-5})", true, "-5"},
    {"long", R"({"p":2.5})", true, "2"},
    {"long", R"({"p":"5"})", false, "0"},
    {"long", R"({"p":4294967296})", false, "0"},
    {"long", R"({"p":-9223372036854775808})", false, "0"},
    {"float", R"({"p":2})", true, "2"},
    {"float", R"({"p":-2.5})", true, "-2.5"},
    {"float", R"({"p":3000000000})", false, "0"},
    {"float", R"({"p":-3000000000})", true, "-3e+09"},
    {"float", R"({"p":1e300})", false, "0"},
    {"float", R"({"p":-1e39})", false, "0"},
    {"float", R"({"p":true})", false, "0"},
    {"float", R"({"p":"2.5"})", false, "0"},
    {"bool", R"({"p":true})", true, "true"},
    {"bool", R"({"p":false})", true, "false"},
    {"bool", R"({"p":1})", false, "false"},
    {"bool", R"({"p":"true"})", false, "false"},
    {"string", R"({"p":"abc"})", true, "'abc'"},
    {"string", R"({"p":""})", true, "''"},
    {"string", R"({"p":5})", false, "''"},
    {"string", R"({"p":null})", false, "''"},
    {"cstr", R"({"p":"x y"})", true, "'x y'"},
    {"cstr", R"({"p":7})", false, "''"},
    {"cstr", R"({})", false, "''"},
    {"value", R"({})", true, "null"},
    {"value", R"({"p":[1,2]})", true, "[1,2]"},
    {"value", R"({"p":{"a":1}})", true, R"({"a":1})"},
    {"value", R"({"p":"s"})", true, R"("s")"},
    // "params" that is not an object: every named lookup reads null
    {"int", R"([3])", false, "0"},
    {"string", R"("p")", false, "''"},
    {"value", R"([3])", true, "null"},
    {"value", R"(5)", true, "null"},
    {"value", R"(null)", true, "null"},
};

}  // namespace

TEST(ComMethodTest, AcceptanceAndConversionPerParameterType)
{
    for (const ParamCase& c : kParamCases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.params);
        Probe probe;
        auto method = MethodFor(&probe, c.kind);
        // Wraps the case's params in a full request, for example
        // {"method":"m","id":1,"params":{"p":3}}.
        const std::string request = std::string(R"({"method":"m","id":1,"params":)") + c.params + "}";
        Json::Value params;
        ASSERT_TRUE(Foundation::ParseJsonRequestParams(request.c_str(), params));

        // Both checks must agree, and the count must equal the method's single parameter, so 0 and
        // 2 are refused even for good params.
        EXPECT_EQ(method->CheckParams(1, params), c.accepted);
        EXPECT_EQ(method->CheckParamsText(1, request.c_str()), c.accepted);
        EXPECT_FALSE(method->CheckParams(0, params));
        EXPECT_FALSE(method->CheckParamsText(2, request.c_str()));

        // Invoke converts without checking again; nothing throws for any input.
        const std::string reply = method->Invoke(1, request.c_str());
        EXPECT_FALSE(reply.empty());
        EXPECT_EQ(probe.got, c.converted);
    }
}

TEST(ComMethodTest, RequestWithoutParamsOrWithNonObjectRoot)
{
    Probe probe;
    std::unique_ptr<IComInterface> value(MakeComMethod(&probe, &Probe::Value, {"p"}));
    std::unique_ptr<IComInterface> integer(MakeComMethod(&probe, &Probe::Int, {"p"}));
    // Requests lacking "params", or whose root is not an object: the Value method still passes and
    // receives null, while the int method refuses.
    for (const char* text : {R"({"id":1})", "[1,2]", "5", "null"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(value->CheckParamsText(1, text));
        EXPECT_FALSE(integer->CheckParamsText(1, text));
        probe.got.clear();
        EXPECT_FALSE(value->Invoke(1, text).empty());
        EXPECT_EQ(probe.got, "null");
    }
}

TEST(ComMethodTest, TextThatDoesNotParseIsRejectedAndAnsweredEmpty)
{
    Probe probe;
    std::unique_ptr<IComInterface> method(MakeComMethod(&probe, &Probe::Value, {"p"}));
    // Five thousand nested arrays, which are refused just like text that does not parse.
    const std::string deep = std::string(5000, '[') + std::string(5000, ']');
    for (const std::string& text : {std::string("not json"), std::string("{\"params\":"), std::string(""), deep}) {
        SCOPED_TRACE(text.substr(0, 20));
        EXPECT_FALSE(method->CheckParamsText(1, text.c_str()));
        EXPECT_EQ(method->Invoke(1, text.c_str()), "");
    }
    // A null text pointer is refused and answered empty too. The check below confirms the member
    // never ran.
    EXPECT_FALSE(method->CheckParamsText(1, nullptr));
    EXPECT_EQ(method->Invoke(1, nullptr), "");
    EXPECT_EQ(probe.got, "<not called>");
}

TEST(ComMethodTest, SeveralParametersMatchByNameWhateverTheirOrder)
{
    // Parameters are matched to the request by name, so the reversed order and the extra "ignored"
    // member do not matter.
    struct Service {
        std::string got;
        int Mix(int winID, const char* name, bool on, float scale, Json::Value extra)
        {
            std::ostringstream o;
            o << winID << "," << name << "," << on << "," << scale << "," << Foundation::JsonFastText(extra);
            got = o.str();
            return winID * 2;
        }
    } service;
    std::unique_ptr<IComInterface> method(
        MakeComMethod(&service, &Service::Mix, {"winID", "name", "on", "scale", "extra"}));
    const char* request =
        R"({"params":{"extra":{"k":[1]},"scale":0.5,"on":true,"name":"cam","winID":4,"ignored":1},"id":9})";
    // The request holds six members counting "ignored", yet only 5, the method's parameter count,
    // is accepted.
    EXPECT_TRUE(method->CheckParamsText(6, request) == false);  // the count is the caller's member count
    EXPECT_TRUE(method->CheckParamsText(5, request));
    // winID 4 doubled gives result 8. The reply uses three-space indentation and ends with a
    // newline.
    EXPECT_EQ(method->Invoke(9, request), "{\n   \"id\" : 9,\n   \"result\" : 8\n}\n");
    // The bool streams as 1, and the Json::Value text keeps its own trailing newline.
    EXPECT_EQ(service.got, "4,cam,1,0.5,{\"k\":[1]}\n");

    // Only "on" fails here: extra goes to a Json::Value parameter, which accepts 1, but 1 is not a
    // JSON boolean.
    const char* oneWrong = R"({"params":{"extra":1,"scale":0.5,"on":1,"name":"cam","winID":4},"id":9})";
    EXPECT_FALSE(method->CheckParamsText(5, oneWrong));
}

TEST(ComMethodTest, ReplyBytesPerResultType)
{
    struct Service {
        bool Bool(int) { return true; }
        std::string Text() { return "a\"b"; }
        Json::Value Object()
        {
            Json::Value v;
            v["name"] = "x";
            v["list"].append(1);
            v["list"].append(2);
            return v;
        }
        int called = 0;
        void Nothing() { ++called; }
    } service;

    std::unique_ptr<IComInterface> boolMethod(MakeComMethod(&service, &Service::Bool, {"winID"}));
    EXPECT_EQ(boolMethod->Invoke(7, R"({"method":"m","params":{"winID":3},"id":7})"),
              "{\n   \"id\" : 7,\n   \"result\" : true\n}\n");

    std::unique_ptr<IComInterface> textMethod(MakeComMethod(&service, &Service::Text));
    // The reply's id is the first argument, -1, whatever the text holds. A method without
    // parameters runs even on empty text, and the quote inside the result comes out escaped.
    EXPECT_EQ(textMethod->Invoke(-1, ""), "{\n   \"id\" : -1,\n   \"result\" : \"a\\\"b\"\n}\n");

    std::unique_ptr<IComInterface> objectMethod(MakeComMethod(&service, &Service::Object));
    EXPECT_EQ(objectMethod->Invoke(2, ""),
              "{\n   \"id\" : 2,\n   \"result\" : {\n      \"list\" : [ 1, 2 ],\n      \"name\" : \"x\"\n   }\n}\n");

    std::unique_ptr<IComInterface> voidMethod(MakeComMethod(&service, &Service::Nothing));
    // A void method answers with the string "null", not a JSON null, and runs exactly once.
    EXPECT_EQ(voidMethod->Invoke(4, ""), "{\n   \"id\" : 4,\n   \"result\" : \"null\"\n}\n");
    EXPECT_EQ(service.called, 1);
}

TEST(ComMethodTest, MethodWithoutParameters)
{
    struct Service {
        int calls = 0;
        bool Ping() { ++calls; return true; }
    } service;
    // Built with false instead of a name list. GetFlag then reads false, whereas the named method
    // in the next test reads true.
    std::unique_ptr<IComInterface> method(MakeComMethod(&service, &Service::Ping, false));
    Json::Value emptyObject(Json::objectValue);
    // Only a count of 0 with a null params value passes, and an empty object or a count of 1 is
    // refused. The text form ignores the text entirely, even when it does not parse.
    EXPECT_TRUE(method->CheckParams(0, Json::Value()));
    EXPECT_FALSE(method->CheckParams(0, emptyObject));
    EXPECT_FALSE(method->CheckParams(1, Json::Value()));
    EXPECT_TRUE(method->CheckParamsText(0, "not even json"));
    EXPECT_FALSE(method->CheckParamsText(1, R"({"params":{}})"));
    EXPECT_EQ(method->Invoke(5, "not even json"), "{\n   \"id\" : 5,\n   \"result\" : true\n}\n");
    EXPECT_EQ(service.calls, 1);
    char names[10][100] = {};
    // names is ten rows of 100 chars. With no parameters, asking for one name is refused.
    EXPECT_TRUE(method->GetParamNames(names, 0));
    EXPECT_FALSE(method->GetParamNames(names, 1));
    EXPECT_FALSE(method->GetFlag());
}

TEST(ComMethodTest, ParameterNamesAreCopiedWhenTheyFit)
{
    struct Service {
        bool Two(int, int) { return true; }
    } service;
    // A 98-character name is copied, while a 99-character one makes the whole GetParamNames call
    // fail.
    const std::string name98(98, 'a');
    const std::string name99(99, 'b');
    std::unique_ptr<IComInterface> fits(MakeComMethod(&service, &Service::Two, {"first", name98.c_str()}));
    std::unique_ptr<IComInterface> tooLong(MakeComMethod(&service, &Service::Two, {"first", name99.c_str()}));

    char names[10][100] = {};
    // The count must equal the method's two parameters.
    EXPECT_FALSE(fits->GetParamNames(names, 1));
    EXPECT_TRUE(fits->GetParamNames(names, 2));
    EXPECT_STREQ(names[0], "first");
    EXPECT_EQ(std::string(names[1]), name98);
    EXPECT_FALSE(tooLong->GetParamNames(names, 2));
    EXPECT_TRUE(fits->GetFlag());
}

namespace {

bool g_freeCalled = false;
bool FreeWriter(const char* fileName, bool append)
{
    g_freeCalled = std::string(fileName) == "a.txt" && append;
    return g_freeCalled;
}

}  // namespace

TEST(ComMethodTest, FreeFunctionsAndThrowingMembers)
{
    // Free functions go through MakeComFunction with the same matching by name. FreeWriter returns
    // true only for "a.txt" with append set.
    std::unique_ptr<IComInterface> free(Foundation::MakeComFunction(&FreeWriter, {"fileName", "append"}));
    EXPECT_EQ(free->Invoke(1, R"({"params":{"fileName":"a.txt","append":true}})"),
              "{\n   \"id\" : 1,\n   \"result\" : true\n}\n");
    EXPECT_TRUE(g_freeCalled);

    struct Service {
        bool Fails(int) { throw std::runtime_error("boom"); }
    } service;
    std::unique_ptr<IComInterface> throwing(MakeComMethod(&service, &Service::Fails, {"p"}));
    // An exception from the member is caught and answered with an empty reply, the same as text
    // that does not parse.
    EXPECT_EQ(throwing->Invoke(1, R"({"params":{"p":1}})"), "");
}

TEST(JsonReadTest, GuardedReadersNeverThrow)
{
    const Json::Value array(Json::arrayValue);
    const Json::Value number(5);
    // Lookups on arrays and numbers give nullptr, null, no names or zero. JsonToInt returns the
    // fallback 4 for NaN, a string and 2^32, and truncates -2.9 to -2. The string readers give
    // empty text for non-strings.
    EXPECT_EQ(Foundation::JsonFind(array, "a"), nullptr);
    EXPECT_EQ(Foundation::JsonFind(number, "a"), nullptr);
    EXPECT_TRUE(Foundation::JsonMember(number, "a").isNull());
    EXPECT_TRUE(Foundation::JsonMemberNames(array).empty());
    EXPECT_EQ(Foundation::JsonMemberCount(number), 0);
    EXPECT_EQ(Foundation::JsonToInt(Json::Value(std::nan("")), 4), 4);
    EXPECT_EQ(Foundation::JsonToInt(Json::Value("7"), 4), 4);
    EXPECT_EQ(Foundation::JsonToInt(Json::Value(Json::UInt64(1) << 32), 4), 4);
    EXPECT_EQ(Foundation::JsonToInt(Json::Value(-2.9), 4), -2);
    EXPECT_EQ(Foundation::JsonStringOrEmpty(number), "");
    EXPECT_STREQ(Foundation::JsonCStringOrEmpty(array), "");

    Json::Value kept(3);
    // A failed parse leaves the output as it was, here still 3; the request-params parser does the
    // same.
    EXPECT_FALSE(Foundation::JsonParse("{", kept));
    EXPECT_EQ(kept, Json::Value(3));
    Json::Value params(3);
    EXPECT_FALSE(Foundation::ParseJsonRequestParams("{", params));
    EXPECT_EQ(params, Json::Value(3));
}

TEST(JsonReadTest, UnsignedFieldsReadOnlyWhatTheyHold)
{
    // The range is 0 to 4294967295 after truncation toward zero: 7.9 reads as 7 and -0.5 as 0,
    // while -1.5 truncates to -1 and is refused. Refused and non-number cases leave out at 0.
    const struct {
        const char* text;
        bool read;
        uint32_t value;
    } cases[] = {
        {"0", true, 0u},           {"4294967295", true, 4294967295u}, {"7.9", true, 7u},
        {"-0.5", true, 0u},        {"4294967296", false, 0u},         {"-1", false, 0u},
        {"-1.5", false, 0u},       {"1e20", false, 0u},               {"18446744073709551615", false, 0u},
        {"true", false, 0u},       {"\"7\"", false, 0u},              {"null", false, 0u},
    };
    for (const auto& c : cases) {
        Json::Value value;
        ASSERT_TRUE(Foundation::JsonParse(c.text, value)) << c.text;
        uint32_t out = 0;
        EXPECT_EQ(Foundation::JsonReadUInt32(value, out), c.read) << c.text;
        EXPECT_EQ(out, c.value) << c.text;
    }
}

// A number inside an object the page sent fails the call when its field cannot hold it, as a
// parameter of its own does; what is not a number is left to the reader.
TEST(JsonReadTest, MembersRefuseOnlyNumbersOutOfTheirFieldsRange)
{
    // Numbers are truncated and checked against each field's range: -3.7 gives -3 for the int but
    // is refused for the unsigned, and 2147483648 fits only the unsigned. Strings, null, booleans,
    // a missing member and a non-object root all return true and write nothing.
    const struct {
        const char* object;
        bool intFits;
        int intValue;  // -9: left untouched
        bool uintFits;
        uint32_t uintValue;  // 9: left untouched
    } cases[] = {
        {R"({"n": 7})", true, 7, true, 7u},
        {R"({"n": -3.7})", true, -3, false, 9u},
        {R"({"n": 2147483648})", false, -9, true, 2147483648u},
        {R"({"n": 4294967296})", false, -9, false, 9u},
        {R"({"n": -2147483649})", false, -9, false, 9u},
        {R"({"n": 1e300})", false, -9, false, 9u},
        {R"({"n": "4294967296"})", true, -9, true, 9u},
        {R"({"n": null})", true, -9, true, 9u},
        {R"({"n": true})", true, -9, true, 9u},
        {R"({"other": 4294967296})", true, -9, true, 9u},
        {R"([4294967296])", true, -9, true, 9u},
    };
    for (const auto& c : cases) {
        Json::Value object;
        ASSERT_TRUE(Foundation::JsonParse(c.object, object)) << c.object;
        int number = -9;
        uint32_t unsignedNumber = 9u;
        EXPECT_EQ(Foundation::JsonReadIntMember(object, "n", number), c.intFits) << c.object;
        EXPECT_EQ(number, c.intValue) << c.object;
        EXPECT_EQ(Foundation::JsonReadUInt32Member(object, "n", unsignedNumber), c.uintFits) << c.object;
        EXPECT_EQ(unsignedNumber, c.uintValue) << c.object;
        // One element out of range refuses the whole array.
        Json::Value fitting(Json::objectValue);
        fitting["n"] = 1;
        Json::Value elements(Json::arrayValue);
        elements.append(fitting);
        elements.append(object);
        // Checks member "n" of every element, and the first element always fits, so the result
        // equals intFits for the case's object.
        EXPECT_EQ(Foundation::JsonIntMembersFit(elements, {"n"}), c.intFits) << c.object;
    }
}
