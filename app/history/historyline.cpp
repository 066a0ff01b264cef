/*
 * Turns a run record into one line of text and back. FormatHistoryLine escapes the free texts, so
 * that a tab can only be a field boundary and a line feed only a line end; ParseHistoryLine relies
 * on this when it splits first and unescapes afterwards. Times are written in local time with an
 * offset and read back to seconds since the epoch. The parsing helpers return false at the first
 * thing that does not fit, which rejects the whole line.
 */
#include "historyline.h"

#include <charconv>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

constexpr std::size_t kFieldCount = 9;

// The backslash itself must be escaped too, or a path holding a backslash followed by "t" would
// come back with a tab in it.
std::string Escaped(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Reverses Escaped. A backslash at the very end or before an unknown letter fails, and text may
// then hold the part decoded so far.
bool Unescaped(const std::string& field, std::string& text) {
    text.clear();
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\') {
            text += field[i];
            continue;
        }
        // Steps onto the character after the backslash; the loop's own increment then moves past
        // it.
        if (++i == field.size())
            return false;
        switch (field[i]) {
        case '\\':
            text += '\\';
            break;
        case 't':
            text += '\t';
            break;
        case 'r':
            text += '\r';
            break;
        case 'n':
            text += '\n';
            break;
        default:
            return false;
        }
    }
    return true;
}

// Empty fields are kept, so an empty text still counts: "a", two tabs and "b" give three fields.
// The result has at least one field, even for an empty line.
std::vector<std::string> SplitAtTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (std::size_t tab = line.find('\t'); tab != std::string::npos; tab = line.find('\t', from)) {
        fields.push_back(line.substr(from, tab - from));
        from = tab + 1;
    }
    fields.push_back(line.substr(from));
    return fields;
}

std::string LocalTime(std::int64_t seconds) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_r(&time, &local);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    const long offset = local.tm_gmtoff;
    // The sign is taken off before dividing, so that hours and minutes come out positive. An
    // offset of -12600 seconds gives 210 minutes and is written "-03:30".
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    char zone[24];
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return std::string(text) + zone;
}

// Exactly `digits` decimal digits at `at`.
bool Number(const std::string& text, std::size_t at, std::size_t digits, int& value) {
    // Checked before any character is read, so a line cut off in the middle of its time fails
    // here.
    if (at + digits > text.size())
        return false;
    value = 0;
    for (std::size_t i = at; i < at + digits; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

bool Separator(const std::string& text, std::size_t at, char c) {
    return at < text.size() && text[at] == c;
}

// "YYYY-MM-DDTHH:MM:SS" followed by "Z" or "+HH:MM" / "-HH:MM".
bool ParseTime(const std::string& text, std::int64_t& seconds) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    const bool fields = Number(text, 0, 4, year) && Separator(text, 4, '-') && Number(text, 5, 2, month) &&
                        Separator(text, 7, '-') && Number(text, 8, 2, day) && Separator(text, 10, 'T') &&
                        Number(text, 11, 2, hour) && Separator(text, 13, ':') &&
                        Number(text, 14, 2, minute) && Separator(text, 16, ':') &&
                        Number(text, 17, 2, second);
    // The second may be 60, to admit a leap second.
    if (!fields || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return false;
    int offset = 0;
    if (text.size() == 20 && text[19] == 'Z') {
        offset = 0;
    } else {
        int zoneHours = 0, zoneMinutes = 0;
        if (text.size() != 25 || (text[19] != '+' && text[19] != '-') || !Number(text, 20, 2, zoneHours) ||
            !Separator(text, 22, ':') || !Number(text, 23, 2, zoneMinutes) || zoneMinutes > 59)
            return false;
        // The offset is in seconds east of UTC: "+01:00" gives 3600 and "-03:30" gives -12600.
        offset = (zoneHours * 60 + zoneMinutes) * 60 * (text[19] == '-' ? -1 : 1);
    }
    std::tm utc{};
    utc.tm_year = year - 1900;
    utc.tm_mon = month - 1;
    utc.tm_mday = day;
    utc.tm_hour = hour;
    utc.tm_min = minute;
    utc.tm_sec = second;
    // timegm reads the fields as if they were UTC, and taking the offset away gives the true
    // moment: 14:05:09+01:00 becomes 13:05:09 UTC. mktime would apply this machine's own time zone
    // instead.
    seconds = static_cast<std::int64_t>(timegm(&utc)) - offset;
    return true;
}

// The whole field must be a number from 0 up to the largest int64. "12x" fails because parsing
// stops before the end, "-5" fails the sign test, and too large a number sets error.
bool Count(const std::string& text, std::int64_t& value) {
    const char* const end = text.data() + text.size();
    const auto [after, error] = std::from_chars(text.data(), end, value);
    return !text.empty() && error == std::errc() && after == end && value >= 0;
}

bool ResultFromName(const std::string& name, TRunResult& result) {
    // Compares with the names RunResultName writes, so both directions share one spelling. A new
    // result must be added to this list as well, or its lines will not parse.
    for (const TRunResult candidate : {TRunResult::Ok, TRunResult::Failed, TRunResult::Abandoned}) {
        if (name == RunResultName(candidate)) {
            result = candidate;
            return true;
        }
    }
    return false;
}

} // namespace

const char* RunResultName(TRunResult result) {
    switch (result) {
    case TRunResult::Ok:
        return "ok";
    case TRunResult::Failed:
        return "failed";
    case TRunResult::Abandoned:
        return "abandoned";
    }
    return "failed";
}

// Only the texts that may hold any character are escaped; the numbers and fixed words contain no
// tabs. A change in the order of fields must be matched by the indexes in ParseHistoryLine.
std::string FormatHistoryLine(const TRunRecord& record) {
    return LocalTime(record.Start) + '\t' + (record.Upload ? "upload" : "download") + '\t' +
           Escaped(record.Host) + '\t' + Escaped(record.LocalFile) + '\t' + Escaped(record.ServerFile) +
           '\t' + std::to_string(record.Bytes) + '\t' + std::to_string(record.DurationMs) + '\t' +
           RunResultName(record.Result) + '\t' + Escaped(record.Text);
}

bool ParseHistoryLine(const std::string& line, TRunRecord& record) {
    const std::vector<std::string> fields = SplitAtTabs(line);
    if (fields.size() != kFieldCount)
        return false;
    // Filled in place of record, so that a line failing halfway leaves the caller's record
    // untouched.
    TRunRecord parsed;
    if (fields[1] != "upload" && fields[1] != "download")
        return false;
    parsed.Upload = fields[1] == "upload";
    const bool ok = ParseTime(fields[0], parsed.Start) && Unescaped(fields[2], parsed.Host) &&
                    Unescaped(fields[3], parsed.LocalFile) && Unescaped(fields[4], parsed.ServerFile) &&
                    Count(fields[5], parsed.Bytes) && Count(fields[6], parsed.DurationMs) &&
                    ResultFromName(fields[7], parsed.Result) && Unescaped(fields[8], parsed.Text);
    if (ok)
        record = parsed;
    return ok;
}
