/*
 * Reads local date-time texts in Qt formats, then shifts, reformats or subtracts them, and reads
 * the device's fixed layout. Formats made only of yyyy, MM, dd, hh, mm, ss and punctuation are
 * read digit by digit by ReadFixedTimeFields. readTime hands any other format to
 * QDateTime::fromString, while a fixed format that fails gives an invalid time at once. An invalid
 * time is always written as an empty string.
 */
#include "timetext.h"

#include <QDateTime>
#include <QString>

#include <cstdio>
#include <limits>

namespace Tolvane {

bool ReadFixedTimeFields(const std::string& text, const std::string& format, QDate* date, QTime* time, bool* fixed)
{
    static const struct {
        const char* token;
        size_t width;
    } kFields[] = {{"yyyy", 4}, {"MM", 2}, {"dd", 2}, {"hh", 2}, {"mm", 2}, {"ss", 2}};
    // Starting values for year, month, day, hour, minute and second, kept for any field the format
    // lacks.
    int values[6] = {0, 1, 1, 0, 0, 0};
    size_t at = 0;
    *fixed = true;
    for (size_t f = 0; f < format.size();) {
        bool field = false;
        for (int i = 0; i < 6 && !field; ++i) {
            const size_t width = kFields[i].width;
            // A token counts only when the format does not go on with its own letter, so "MMM" or
            // "yyyyy" fall to the letter check below and go to the general reader.
            if (format.compare(f, width, kFields[i].token) != 0 ||
                (f + width < format.size() && format[f + width] == kFields[i].token[0])) {
                continue;
            }
            // A text too short for a field fails with *fixed still true.
            if (at + width > text.size())
                return false;
            int value = 0;
            for (size_t d = 0; d < width; ++d) {
                const char c = text[at + d];
                if (c < '0' || c > '9')
                    return false;
                value = value * 10 + (c - '0');
            }
            values[i] = value;
            at += width;
            f += width;
            field = true;
        }
        if (field)
            continue;
        const char c = format[f];
        // Any other letter, or a quote, marks a format this reader does not handle; fields already
        // read are dropped.
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '\'') {
            *fixed = false;
            return false;
        }
        if (at >= text.size() || text[at] != c)
            return false;
        ++at;
        ++f;
    }
    *date = QDate(values[0], values[1], values[2]);
    *time = QTime(values[3], values[4], values[5]);
    // Leftover text fails the read, as does a field out of range such as month 13.
    return at == text.size() && date->isValid() && time->isValid();
}

namespace {

QDateTime readTime(const std::string& text, const std::string& format)
{
    QDate date;
    QTime time;
    bool fixed = false;
    if (ReadFixedTimeFields(text, format, &date, &time, &fixed))
        return QDateTime(date, time);
    // A fixed format that failed is not tried again with the slower reader.
    if (fixed)
        return QDateTime();
    return QDateTime::fromString(QString::fromStdString(text), QString::fromStdString(format));
}

std::string writeTime(const QDateTime& time, const std::string& format)
{
    if (!time.isValid())
        return std::string();
    return time.toString(QString::fromStdString(format)).toStdString();
}

// Seconds since 1970 as an unsigned 32-bit count; invalid or out of range is all ones.
uint32_t unsignedSeconds(const QDateTime& time)
{
    if (!time.isValid())
        return std::numeric_limits<uint32_t>::max();
    const qint64 seconds = time.toSecsSinceEpoch();
    // The top value itself also maps to all ones, so it reads the same as a failed read.
    if (seconds < 0 || seconds >= std::numeric_limits<uint32_t>::max())
        return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(seconds);
}

} // namespace

std::string AddSecondsToTimeText(const std::string& text, const std::string& format, int seconds)
{
    return writeTime(readTime(text, format).addSecs(seconds), format);
}

std::string ReformatTimeText(const std::string& text, const std::string& inFormat,
                             const std::string& outFormat)
{
    return writeTime(readTime(text, inFormat), outFormat);
}

int TimeTextDiffSeconds(const std::string& first, const std::string& second,
                        const std::string& format)
{
    // The unsigned subtraction wraps and the cast gives back the signed difference: first 100 and
    // second 40 give 4294967236, read as -60.
    const uint32_t difference =
        unsignedSeconds(readTime(second, format)) - unsignedSeconds(readTime(first, format));
    return static_cast<int32_t>(difference);
}

int TimeTextDiffSecondsFmt(const std::string& first, const std::string& second)
{
    return TimeTextDiffSeconds(first, second, "yyyy-MM-dd hh:mm:ss");
}

bool ParseDeviceTimeText(DeviceTimeFields& record, const char* text)
{
    record = DeviceTimeFields{0, 0, 0, 0, 0, 0};
    if (!text)
        return false;
    // The count sscanf returns is not used; fields it never reached keep the zeros set above, and
    // a zero year, month or day is rejected below.
    std::sscanf(text, "%04d-%02d-%02d %02d:%02d:%02d", &record.year, &record.month, &record.day,
                &record.hour, &record.minute, &record.second);
    // Negative hours, minutes or seconds become huge once unsigned and fail the upper bound.
    return record.year != 0 && record.month != 0 && record.day != 0
        && static_cast<uint32_t>(record.hour) <= 23 && static_cast<uint32_t>(record.minute) <= 59
        && static_cast<uint32_t>(record.second) <= 59;
}

} // namespace Tolvane
