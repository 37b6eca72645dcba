/*
 * Converts between jsoncpp values and QVariant trees in both directions, recursing through maps or
 * objects and lists or arrays, and adds first-letter case-folded copies of scalar member names
 * throughout a JSON tree. JSON-to-QVariant starts at ConvertJsonToQVariant, which hands arrays and
 * objects to the list and map converters; those call back into it or into scalarToVariant for each
 * element. QVariant-to-JSON merges into whatever out already holds when it is a container of the
 * matching kind. RemoveArrayElement rebuilds an array, and RecordNumbersFit checks recording-file
 * descriptions, recursing through arrays.
 */
#include "jsonhelper.h"

#include <QDebug>
#include <QString>

#include <foundation/JsonRead.h>

#include <limits>
#include <string>

namespace Tolvane {

namespace {

// Turns a non-container JSON value into the narrowest QVariant that holds it. An int value that
// fits 32 bits stays int and a larger one becomes qlonglong, so 5000000000 is stored as qlonglong;
// unsigned values likewise become uint or qulonglong. Null and any other type give an invalid
// QVariant.
QVariant scalarToVariant(const Json::Value& value)
{
    switch (value.type()) {
    case Json::booleanValue:
        return QVariant(value.asBool());
    case Json::intValue:
        if (value.isInt())
            return QVariant(value.asInt());
        return QVariant(static_cast<qlonglong>(value.asInt64()));
    case Json::uintValue:
        if (value.isUInt())
            return QVariant(value.asUInt());
        return QVariant(static_cast<qulonglong>(value.asUInt64()));
    case Json::realValue:
        return QVariant(value.asDouble());
    case Json::stringValue: {
        const char* begin = nullptr;
        const char* end = nullptr;
        // getString yields the bytes by their bounds, so a string holding NUL characters keeps its
        // full length; that length is narrowed to int for fromUtf8.
        value.getString(&begin, &end);
        return QVariant(QString::fromUtf8(begin, static_cast<int>(end - begin)));
    }
    default:
        return QVariant();
    }
}

// Makes out a container of the given type unless it is one already or null.
void prepareContainer(Json::Value& out, Json::ValueType type)
{
    // A null out is left alone because jsoncpp's operator[] turns a null value into an object or
    // array on first use. An existing container of the right type is kept, so new members merge
    // into it.
    if (!out.isNull() && out.type() != type)
        out = Json::Value(type);
}

enum class Fold
{
    Upper,
    Lower,
};

// The name with its first character case-changed; empty when the name is empty.
std::string foldedName(const std::string& name, Fold fold)
{
    const QString text = QString::fromStdString(name);
    if (text.isEmpty())
        return std::string();
    // A leading high surrogate is case-changed together with its pair, so a character outside the
    // basic plane is not split; with Upper, "abc" gives "Abc".
    const int firstLength = text.at(0).isHighSurrogate() && text.size() > 1 ? 2 : 1;
    const QString first = text.left(firstLength);
    const QString changed = fold == Fold::Upper ? first.toUpper() : first.toLower();
    return (changed + text.mid(firstLength)).toStdString();
}

// Walks the tree depth-first; arrays are only descended into and never get copies.
void foldKeys(Json::Value& value, Fold fold)
{
    if (value.isArray()) {
        for (Json::Value& element : value)
            foldKeys(element, fold);
        return;
    }
    if (!value.isObject())
        return;

    // getMemberNames returns a snapshot, so copies added below are not visited again in this loop.
    for (const std::string& name : value.getMemberNames()) {
        Json::Value& member = value[name];
        // Container and null members are recursed into and never copied; recursing into a null
        // value does nothing.
        if (member.isArray() || member.isObject() || member.isNull()) {
            foldKeys(member, fold);
            continue;
        }
        if (name.empty())
            continue;
        const std::string newName = foldedName(name, fold);
        // An existing member under the folded name is never overwritten. With Upper, {"name": 1}
        // becomes {"name": 1, "Name": 1}, and a name that folds to itself is skipped because it is
        // already present.
        if (!newName.empty() && !value.isMember(newName))
            value[newName] = Json::Value(member);
    }
}

} // namespace

void CJsonHelper::ConvertQVarianToJson(const QVariant& value, Json::Value& out)
{
    switch (value.type()) {
    case QVariant::Bool:
        out = Json::Value(value.toBool());
        break;
    case QVariant::Int:
        out = Json::Value(value.toInt());
        break;
    case QVariant::UInt:
        out = Json::Value(value.toUInt());
        break;
    case QVariant::String:
        out = Json::Value(value.toString().toStdString());
        break;
    case QVariant::Map: {
        const QVariantMap map = value.toMap();
        // An empty map turns only a null out into an empty object; any other out, even a
        // non-object, is left as it was.
        if (map.isEmpty()) {
            if (out.isNull())
                out = Json::Value(Json::objectValue);
            break;
        }
        // Map entries are merged into out, overwriting members with the same key and keeping all
        // others.
        prepareContainer(out, Json::objectValue);
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            Json::Value converted;
            ConvertQVarianToJson(it.value(), converted);
            out[it.key().toStdString()] = converted;
        }
        break;
    }
    case QVariant::List: {
        const QVariantList list = value.toList();
        if (list.isEmpty()) {
            if (out.isNull())
                out = Json::Value(Json::arrayValue);
            break;
        }
        prepareContainer(out, Json::arrayValue);
        // Elements are written at indexes 0 to n-1, so an existing longer array keeps its elements
        // beyond n.
        for (int i = 0; i < list.size(); ++i) {
            Json::Value converted;
            ConvertQVarianToJson(list.at(i), converted);
            out[static_cast<Json::ArrayIndex>(i)] = converted;
        }
        break;
    }
    default:
        qDebug() << "CJsonHelper::ConvertQVarianToJson convert brower  some key failed";
        break;
    }
}

void CJsonHelper::ConvertJsonToQVariant(const Json::Value& value, QVariant& out)
{
    switch (value.type()) {
    case Json::nullValue:
        break;
    case Json::arrayValue: {
        QVariantList list;
        JsonArrayToQVariantList(value, list);
        out = QVariant(list);
        break;
    }
    case Json::objectValue: {
        QVariantMap map;
        JsonObjectToQVariantMap(value, map);
        out = QVariant(map);
        break;
    }
    default:
        out = scalarToVariant(value);
        break;
    }
}

void CJsonHelper::JsonArrayToQVariantList(const Json::Value& array, QVariantList& out)
{
    // A non-array leaves out untouched; elements are appended after whatever out already holds.
    if (!array.isArray())
        return;
    for (const Json::Value& element : array) {
        switch (element.type()) {
        case Json::nullValue:
            break;
        case Json::arrayValue: {
            QVariantList nested;
            JsonArrayToQVariantList(element, nested);
            // QList::append with a list adds its items one by one, so [[1,2],3] yields the list 1,
            // 2, 3.
            out.append(nested);
            break;
        }
        case Json::objectValue: {
            QVariantMap map;
            JsonObjectToQVariantMap(element, map);
            out.append(QVariant(map));
            break;
        }
        default:
            out.append(scalarToVariant(element));
            break;
        }
    }
}

void CJsonHelper::JsonObjectToQVariantMap(const Json::Value& object, QVariantMap& out)
{
    if (!object.isObject())
        return;
    // Unlike the array converter, this keeps null members: ConvertJsonToQVariant leaves converted
    // invalid, so the map gets an invalid QVariant under that key.
    for (const std::string& name : object.getMemberNames()) {
        QVariant converted;
        ConvertJsonToQVariant(object[name], converted);
        out[QString::fromStdString(name)] = converted;
    }
}

void CJsonHelper::UpperFirstLetterOfKeys(Json::Value& object)
{
    foldKeys(object, Fold::Upper);
}

void CJsonHelper::LowerFirstLetterOfKeys(Json::Value& object)
{
    foldKeys(object, Fold::Lower);
}

void CJsonHelper::RemoveArrayElement(Json::Value& array, int index)
{
    if (!array.isArray())
        return;
    const Json::Value copy = array;
    array.clear();
    for (Json::ArrayIndex i = 0; i < copy.size(); ++i) {
        // The index is compared as long long, so a negative index matches nothing. [a, b, c] with
        // index 1 becomes [a, c]; with index 5 or -1 it is rebuilt unchanged.
        if (static_cast<long long>(i) != index)
            array.append(copy[i]);
    }
}

bool CJsonHelper::RecordNumbersFit(const Json::Value& files)
{
    // An array passes only when every element passes, checked recursively, so an empty array
    // passes.
    if (files.isArray()) {
        for (const Json::Value& file : files) {
            if (!RecordNumbersFit(file)) {
                return false;
            }
        }
        return true;
    }
    uint32_t length = 0;
    // Both length reads must succeed; the value read is not used beyond that.
    return Foundation::JsonIntMembersFit(files, {"channel", "Channel", "disk", "Disk", "cluster", "Cluster"}) &&
           Foundation::JsonReadUInt32Member(files, "length", length) &&
           Foundation::JsonReadUInt32Member(files, "Length", length);
}

} // namespace Tolvane
