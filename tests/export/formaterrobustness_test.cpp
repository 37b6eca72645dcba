// Records of any shape: every member of each kind's full record replaced in turn by values
// of other types never makes a formatter throw or drop a column.

#include <functional>

#include "formaterfixture.h"
#include "formaterkinds.h"

namespace {

using namespace exporttest;
using namespace Tolvane;

// Eleven replacement texts: null, a negative integer, 4294967296 (one past the 32-bit unsigned
// range), a very large double, a negative fraction, a boolean, empty and non-empty strings, an
// empty array, a one-null array and an empty object.
const char* const kOddValues[] = {"null", "-7", "4294967296", "1e300", "-2.5", "true", "\"\"", "\"x\"",
                                  "[]", "[null]", "{}"};

// Calls visit with the record changed at each member and element in turn.
void ForEachVariant(const Json::Value& record, const std::function<void(const Json::Value&)>& visit)
{
    // Replaces each direct child with every odd value in turn and calls visit on the whole root
    // each time, then restores the child and descends into it. Exactly one spot differs per
    // variant, so a record with M members and elements at any depth yields 11 × M variants.
    std::function<void(Json::Value&, Json::Value&)> walk = [&](Json::Value& root, Json::Value& node) {
        // Child pointers are gathered before anything changes, so giving a child an array or
        // object value does not alter the list being walked.
        std::vector<Json::Value*> children;
        if (node.isObject()) {
            for (const std::string& name : node.getMemberNames()) {
                children.push_back(&node[name]);
            }
        } else if (node.isArray()) {
            for (Json::ArrayIndex i = 0; i < node.size(); ++i) {
                children.push_back(&node[i]);
            }
        }
        for (Json::Value* child : children) {
            const Json::Value kept = *child;
            for (const char* odd : kOddValues) {
                *child = Parse(odd);
                visit(root);
            }
            *child = kept;
            walk(root, *child);
        }
    };
    // Works on a copy, so the caller's record stays untouched and the root passed to visit is this
    // copy.
    Json::Value copy = record;
    walk(copy, copy);
}

TEST(FormaterRobustness, OddMembersNeverThrowNorDropColumns)
{
    // Rules of mixed shapes: a two-element range, a bare string, a three-element array, and a map
    // whose value is a number.
    const std::string rules = R"({"Age": {"A": [0, 10], "B": "x", "C": [1, 2, 3]}, "Sex": {"1": 1}})";
    for (const Kind& kind : kKinds) {
        std::unique_ptr<IExcelDataFormater> formater(kind.factory(
            Parameters(kind.sample->keys, rules, R"({"x": null})"), kSaveFolder, kFileName, Parse(R"({"1": []})")));
        int variants = 0;
        ForEachVariant(Parse(kind.sample->record), [&](const Json::Value& variant) {
            ++variants;
            // The variant is const, while CollectPictures takes the record it may write into, so
            // each call gets its own copy.
            Json::Value record = variant;
            Json::Value row;
            ASSERT_NO_THROW({
                formater->CollectPictures(record);
                row = formater->FillContent(record);
            }) << kind.name << ": " << variant.toStyledString();
            // The column count must match the full key list for every variant, whatever type
            // replaced a member.
            ASSERT_EQ(row["Content"].size(), kind.sample->keys.size()) << kind.name;
        });
        // Each member yields eleven variants, so more than ten proves that at least one member was
        // reached.
        EXPECT_GT(variants, 10) << kind.name;

        // Whole records made of each odd value, including non-objects. Here only the absence of
        // exceptions is checked.
        for (const char* whole : kOddValues) {
            Json::Value record = Parse(whole);
            EXPECT_NO_THROW({
                formater->CollectPictures(record);
                formater->FillContent(record);
            }) << kind.name << ": " << whole;
        }
    }
}

TEST(FormaterRobustness, OddParametersNeverThrow)
{
    // Parameter shapes that break expectations: null, an array, Headers as an object or holding
    // null, a number and a null key, Rules as an array or holding an array, Translate as a string
    // or with an empty key, and SaveType as a string or a huge number.
    const char* const parameters[] = {
        "null", "[]", R"({"Headers": {"Key": "SnapTime"}})", R"({"Headers": [null, 3, {"Key": null}]})",
        R"({"Headers": [{"Key": "Age"}], "Rules": [1], "Translate": "x", "SaveType": "4"})",
        R"({"Headers": [{"Key": "Type"}], "Rules": {"Type": []}, "Translate": {"": 1}, "SaveType": 1e40})",
    };
    for (const Kind& kind : kKinds) {
        for (const char* text : parameters) {
            EXPECT_NO_THROW({
                std::unique_ptr<IExcelDataFormater> formater(
                    kind.factory(Parse(text), "", "", Parse("[1]")));
                Json::Value record = Parse(kind.sample->record);
                formater->CollectPictures(record);
                formater->FillContent(record);
                formater->HeaderIndex("Age");
            }) << kind.name << ": " << text;
        }
    }
}

}  // namespace
