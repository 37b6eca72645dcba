/*
 * Base behaviour of the spreadsheet formatters, plus the shared channel, link and file-name
 * helpers. The constructor copies the page's headers, value maps and translations and derives the
 * picture root beside the sheet. FillContent builds a row by asking FormatCell for each header
 * key. FormatCell takes a subclass's KindCell text, else the picture link that AddPicture stored
 * in the record's "DownloadInfo", and passes either through TranslateValue. So a subclass's
 * CollectPictures has to run on a record before FillContent for its picture columns to be filled.
 */
#include "exceldataformater.h"

#include <cctype>
#include <limits>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QString>
#include <QUrl>

#include "exceldatafields.h"

namespace Tolvane {

using namespace ExcelField;

namespace {

QString FromUtf8(const std::string& text)
{
    // QString takes an int length, so the size is narrowed here.
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

std::string ToUtf8(const QString& text)
{
    return text.toUtf8().toStdString();
}

// The leading decimal integer of a text (after blanks, with an optional sign); 0 if none.
int64_t LeadingInteger(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    // Example: " -12 years" gives -12, and "abc" gives 0.
    int64_t n = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        const int digit = text[i] - '0';
        // Stops at the int64 maximum instead of overflowing, so a very long digit run reads as
        // 9223372036854775807, negated after a '-' sign.
        if (n > (std::numeric_limits<int64_t>::max() - digit) / 10) {
            n = std::numeric_limits<int64_t>::max();
            break;
        }
        n = n * 10 + digit;
    }
    return negative ? -n : n;
}

// The part of a device path after its last '/' or '\'.
std::string FileNamePart(const std::string& path)
{
    // Both separators count: "a/b\c.jpg" gives "c.jpg", and a path with neither is returned whole.
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

IExcelDataFormater::IExcelDataFormater(const Json::Value& parameters, const std::string& saveFolder,
                                       const std::string& fileName, const Json::Value& channelNames)
    : m_saveFolder(saveFolder)
    , m_fileName(fileName)
    , m_headers(Member(parameters, "Headers"))
    , m_rules(Member(parameters, "Rules"))
    , m_translate(Member(parameters, "Translate"))
    , m_channelNames(channelNames)
    , m_saveType(static_cast<int>(IntValue(Member(parameters, "SaveType"))))
{
    // The root is the sheet's cleaned absolute folder plus its name without the last suffix:
    // folder "/data/out" and file "report.v1.xlsx" give "/data/out/report.v1".
    const QFileInfo sheet(FromUtf8(saveFolder + "/" + fileName));
    m_pictureRoot = ToUtf8(QDir::cleanPath(sheet.absolutePath()) + QLatin1Char('/')
                           + QFileInfo(FromUtf8(fileName)).completeBaseName());
}

IExcelDataFormater::~IExcelDataFormater() = default;

Json::Value IExcelDataFormater::FillContent(const Json::Value& record) const
{
    // FormatCell is virtual, so a subclass that overrides it still gets its row assembled here.
    return FillRow([&](const std::string& key) { return FormatCell(key, record); });
}

Json::Value IExcelDataFormater::FillRow(const std::function<std::string(const std::string& key)>& cellOf) const
{
    Json::Value row;
    // Without an array of headers, or with an empty one, nothing is appended and the row stays
    // null.
    if (!m_headers.isArray()) {
        return row;
    }
    for (Json::ArrayIndex i = 0; i < m_headers.size(); ++i) {
        // A header without a string "Key" asks for the empty key.
        std::string text = cellOf(Text(Member(m_headers[i], "Key")));
        if (text.empty()) {
            text = "NA";
        }
        row["Content"].append(Json::Value(text));
    }
    return row;
}

std::string IExcelDataFormater::FormatCell(const std::string& key, const Json::Value& record) const
{
    // An empty string from KindCell is kept as the cell text; only "none" falls back to the
    // picture link.
    const std::optional<std::string> text = KindCell(key, record);
    return TranslateValue(key, text ? *text : PictureLink(key, record));
}

std::optional<std::string> IExcelDataFormater::KindCell(const std::string&, const Json::Value&) const
{
    return std::nullopt;
}

std::optional<std::string> IExcelDataFormater::EventCell(const std::string& key, const Json::Value& record,
                                                         const std::optional<std::string>& eventType,
                                                         const char* timeMember) const
{
    if (KeyIs(key, "SnapLocation")) {
        return Channel(record);
    }
    if (KeyIs(key, "SnapTime")) {
        return Text(Member(record, timeMember));
    }
    // Without an event type the "Type" column yields none, so FormatCell falls back to the picture
    // link.
    if (eventType && KeyIs(key, "Type")) {
        return Translate(*eventType);
    }
    return std::nullopt;
}

int IExcelDataFormater::HeaderIndex(const std::string& key) const
{
    // Later matches overwrite earlier ones, so headers A, B, A give 2; the comparison is exact and
    // case-sensitive, unlike KeyIs.
    int found = -1;
    if (!m_headers.isArray()) {
        return found;
    }
    for (Json::ArrayIndex i = 0; i < m_headers.size(); ++i) {
        const Json::Value& headerKey = Member(m_headers[i], "Key");
        if (headerKey.isString() && headerKey.asString() == key) {
            found = static_cast<int>(i);
        }
    }
    return found;
}

void IExcelDataFormater::AddPicture(const std::string& pictureKey, const std::string& sourcePath,
                                    const std::string& subFolder, Json::Value& record, bool force) const
{
    // A null record is accepted because operator[] below turns it into an object; arrays and
    // scalars are left untouched.
    if (sourcePath.empty() || !(record.isObject() || record.isNull())) {
        return;
    }
    const std::string label = SanitizeFileName(ChannelLabel(record, m_channelNames));
    Json::Value& downloads = record["DownloadInfo"];
    // A non-object "DownloadInfo" is replaced, dropping whatever it held.
    if (!downloads.isObject()) {
        downloads = Json::Value(Json::objectValue);
    }
    Json::Value entry(Json::objectValue);
    entry["FilePath"] = sourcePath;
    // For example, label "Gate", sub-folder "OriginalPic/x" and source "a/b/p1.jpg" give
    // "<root>/OriginalPic/x/Gate_p1.jpg".
    entry["SavedFileName"] = m_pictureRoot + "/" + subFolder + "/" + label + "_" + FileNamePart(sourcePath);
    // Needed only when the save type has the bit of value 4 set (5 does, 3 does not) and, unless
    // forced, some header carries the picture key; an entry already under that key is overwritten.
    entry["Needed"] = (m_saveType & 4) != 0 && (force || HeaderIndex(pictureKey) != -1);
    downloads[pictureKey] = entry;
}

std::string IExcelDataFormater::TranslateValue(const std::string& key, const std::string& raw) const
{
    const Json::Value& map = Member(m_rules, key);
    // Ages match by inclusive ranges. With rules {"Age": {"Young": [0,30], "Old": [31,200]}}, "25
    // years" reads as 25 and becomes "Young". Names are tried in getMemberNames order and the
    // first fit wins. Empty text skips this branch.
    if (KeyIs(key, "Age") && !raw.empty()) {
        const int64_t age = LeadingInteger(raw);
        if (!map.isObject()) {
            return raw;
        }
        for (const std::string& name : map.getMemberNames()) {
            const Json::Value& range = Member(map, name);
            if (range.isArray() && range.size() == 2 && IntValue(range[0]) <= age && age <= IntValue(range[1])) {
                return name;
            }
        }
        return raw;
    }
    // Other columns map the raw text exactly; a mapped value that is neither string nor bool
    // yields empty text.
    if (Has(map, raw)) {
        return Text(Member(map, raw));
    }
    return raw;
}

std::string IExcelDataFormater::PictureLink(const std::string& key, const Json::Value& record) const
{
    const Json::Value& downloads = Member(record, "DownloadInfo");
    // The "VideoName" column reads the entry stored under "Video"; every other column reads the
    // entry under its own key.
    const Json::Value& entry = KeyIs(key, "VideoName") ? Member(downloads, "Video") : Member(downloads, key);
    if (entry.isNull()) {
        return std::string();
    }
    const std::string saved = Text(Member(entry, "SavedFileName"));
    if (saved.empty()) {
        return std::string();
    }
    return FileLink(saved);
}

std::string IExcelDataFormater::Translate(const std::string& text) const
{
    return Has(m_translate, text) ? Text(Member(m_translate, text)) : text;
}

std::string IExcelDataFormater::Channel(const Json::Value& record) const
{
    return ChannelLabel(record, m_channelNames);
}

std::string ChannelLabel(const Json::Value& record, const Json::Value& channelNames)
{
    std::string text;
    // "channel" wins when both are present, and the number goes through IntText: channel 3 with
    // names {"3": "Gate"} gives "Gate".
    if (Has(record, "channel")) {
        text = IntText(Member(record, "channel"));
    } else if (Has(record, "Channel")) {
        text = IntText(Member(record, "Channel"));
    }
    return Has(channelNames, text) ? Text(Member(channelNames, text)) : text;
}

std::string FileLink(const std::string& path)
{
    // A relative path is resolved against the process's current directory before conversion.
    const QString absolute = QFileInfo(FromUtf8(path)).absoluteFilePath();
    return ToUtf8(QUrl::fromLocalFile(absolute).toString());
}

std::string SanitizeFileName(const std::string& text)
{
    static const QRegularExpression kForbidden(QStringLiteral("[/:*?\"<>|#]"));
    QString name = FromUtf8(text);
    name.remove(kForbidden);
    // The limit counts UTF-16 units, not bytes.
    if (name.size() > 255) {
        // Never split a surrogate pair.
        name.truncate(name.at(254).isHighSurrogate() ? 254 : 255);
    }
    return ToUtf8(name);
}

std::string VideoFileName(const Json::Value& record, const Json::Value& channelNames)
{
    const std::string label = SanitizeFileName(ChannelLabel(record, channelNames));
    std::string startText;
    std::string endText;
    // Records with a non-empty "StartTime" use it with "EndTime"; others use "Time" for both ends.
    if (!Text(Member(record, "StartTime")).empty()) {
        startText = Text(Member(record, "StartTime"));
        endText = Text(Member(record, "EndTime"));
    } else {
        startText = endText = Text(Member(record, "Time"));
    }
    QDateTime start = ReadDeviceTime(startText);
    QDateTime end = ReadDeviceTime(endText);
    if (start.isValid() && end.isValid() && start == end) {
        start = start.addSecs(-10);
        end = end.addSecs(10);
    }
    // An unreadable time leaves its part empty: label "3" with no readable times gives
    // "3___20S.rkv".
    return label + "_" + CompactTime(start) + "_" + CompactTime(end) + "_20S.rkv";
}

}  // namespace Tolvane
