// Server names made at each run: in "Server dir" and "Server file",
// `%Y` (4 digits), `%m %d %H %M %S` (2 digits each) are the run's time as
// strftime gives it, in local time or UTC, and `{name}` `{ext}` the local
// file's name without its extension and its extension with the dot
// ("snap-0412" and ".jpg"; "" for a name with no dot after its first
// character). Any other text, other `%` sequences included, stays as typed, so
// a name without these is used exactly as it is.
#pragma once

#include <ctime>
#include <string>
#include <vector>

bool HasNameTemplate(const std::string& text);

struct TNameParts {
    std::string Name;
    std::string Ext;
};

TNameParts NamePartsOf(const std::string& fileName);

std::string ExpandNameTemplate(const std::string& text, const std::tm& when, const TNameParts& parts);

// A second name for a time that came round again: "203015.jpg", 2 ->
// "203015-2.jpg"; "203015", 3 -> "203015-3". Numbers 2 to 9.
constexpr int kFirstNameNumber = 2;
constexpr int kLastNameNumber = 9;
std::string NumberedName(const std::string& name, int number);

// The other way: "203015-2.jpg" -> "203015.jpg" with `number` 2; the name
// itself with `number` 0 when it holds no such number.
std::string UnnumberedName(const std::string& name, int& number);

// The run's time broken down in local time or UTC.
std::tm TemplateTime(std::time_t when, bool utc);

// Why a "Server file" or "Server dir" would be unsafe on the server, or
// nullptr: an empty name, "." or "..", a control character (CR and LF
// among them) or, in a file name, a '/'; in a folder path an empty level,
// "." or "..". A leading '/' of a folder path is the user's own and stays.
const char* UnsafeFileNameProblem(const std::string& fileName);
const char* UnsafeFolderProblem(const std::string& dir);

// The field check of the templates: what would make their names unsafe for
// any local file, or nullptr. Only called for a job that has a template.
const char* ServerTemplateProblem(const std::string& dirTemplate, const std::string& fileTemplate);

// The names a file template can have made for a given local file: each
// time field exactly its digits, everything else literal, and for a
// template with a time field its numbered names too. Key() gives the
// time fields of a matching name in the order year, month, day, hour,
// minute, second, then the number (00 for none), so that keys compare as
// the times and the order of sending do; it is empty when the template has
// no time field.
class TTemplateMatcher {
public:
    TTemplateMatcher(const std::string& fileTemplate, const TNameParts& parts);

    bool Matches(const std::string& name) const;
    std::string Key(const std::string& name) const;
    bool HasTime() const { return hasTime_; }

private:
    struct TPiece {
        std::string Literal;
        int Field = -1; // index in Y m d H M S, -1 for a literal
        int Width = 0;
    };
    bool Walk(const std::string& name, std::string* fields) const;
    // The name as the template made it, or "" when it made neither it nor
    // a numbered name of it.
    std::string Made(const std::string& name, int& number) const;

    std::vector<TPiece> pieces_;
    bool hasTime_ = false;
};
