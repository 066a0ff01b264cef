/*
 * Expands name templates, checks the results and recognises names a template has made. TokenAt is
 * the one place that knows the tokens: HasNameTemplate, ExpandNameTemplate and the matcher's
 * constructor all step through the text with it. The matcher cuts the template into literal and
 * digit pieces once, and Walk holds a name against them; Made adds the numbered names, and Matches
 * and Key build on Made. The order of kFields ties it together, as its indexes serve as tokens, as
 * piece fields and as positions in the key.
 */
#include "nametemplate.h"

#include <cctype>
#include <cstdio>

namespace {

// The time fields in the order their keys compare.
constexpr char kFields[] = {'Y', 'm', 'd', 'H', 'M', 'S'};
constexpr int kFieldCount = 6;

int FieldIndex(char letter) {
    for (int i = 0; i < kFieldCount; ++i) {
        if (kFields[i] == letter)
            return i;
    }
    return -1;
}

// The cases follow kFields. tm counts years from 1900 and months from 0, hence the two additions.
int FieldValue(int index, const std::tm& when) {
    switch (index) {
    case 0:
        return when.tm_year + 1900;
    case 1:
        return when.tm_mon + 1;
    case 2:
        return when.tm_mday;
    case 3:
        return when.tm_hour;
    case 4:
        return when.tm_min;
    default:
        return when.tm_sec;
    }
}

// One token at `pos`: its length, and which it is (a field index, or
// kName / kExt); 0 when the text there is literal.
constexpr int kName = 10;
// Both lie above the field indexes 0 to 5, so one int can hold either sort of token.
constexpr int kExt = 11;

// `pos` must lie within the text, and `token` is set only when the result is not 0. A '%' cannot
// be escaped: in "%%Y" the first one is literal and "%Y" after it is still the year.
std::size_t TokenAt(const std::string& text, std::size_t pos, int& token) {
    if (text[pos] == '%' && pos + 1 < text.size() && FieldIndex(text[pos + 1]) >= 0) {
        token = FieldIndex(text[pos + 1]);
        return 2;
    }
    if (text.compare(pos, 6, "{name}") == 0) {
        token = kName;
        return 6;
    }
    if (text.compare(pos, 5, "{ext}") == 0) {
        token = kExt;
        return 5;
    }
    return 0;
}

bool HasControl(const std::string& text) {
    for (const char c : text) {
        // Where char is signed, the bytes of a UTF-8 letter are negative and would pass for
        // control characters without this cast.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f)
            return true;
    }
    return false;
}

} // namespace

bool HasNameTemplate(const std::string& text) {
    int token = 0;
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
        if (TokenAt(text, pos, token) > 0)
            return true;
    }
    return false;
}

// A leading dot is part of the name (".profile" has no extension).
TNameParts NamePartsOf(const std::string& fileName) {
    // Only the last dot divides: "a.tar.gz" gives "a.tar" and ".gz".
    const std::size_t dot = fileName.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return {fileName, ""};
    return {fileName.substr(0, dot), fileName.substr(dot)};
}

std::string ExpandNameTemplate(const std::string& text, const std::tm& when, const TNameParts& parts) {
    std::string out;
    for (std::size_t pos = 0; pos < text.size();) {
        int token = 0;
        const std::size_t length = TokenAt(text, pos, token);
        if (length == 0) {
            out += text[pos++];
            continue;
        }
        pos += length;
        if (token == kName) {
            // Inserted text is not scanned again, so a local file called "%Y.jpg" keeps its "%Y".
            out += parts.Name;
        } else if (token == kExt) {
            out += parts.Ext;
        } else {
            char digits[16];
            std::snprintf(digits, sizeof digits, token == 0 ? "%04d" : "%02d", FieldValue(token, when));
            out += digits;
        }
    }
    return out;
}

std::string NumberedName(const std::string& name, int number) {
    const TNameParts parts = NamePartsOf(name);
    return parts.Name + "-" + std::to_string(number) + parts.Ext;
}

std::string UnnumberedName(const std::string& name, int& number) {
    number = 0;
    const TNameParts parts = NamePartsOf(name);
    // Looks only at the last two characters before the extension, a dash and one digit.
    // "203015-10.jpg" ends in "10" there and "203015-1.jpg" is below the first number, so both
    // come back unchanged.
    const std::size_t dash = parts.Name.size() >= 2 ? parts.Name.size() - 2 : std::string::npos;
    if (dash == std::string::npos || parts.Name[dash] != '-')
        return name;
    const char digit = parts.Name[dash + 1];
    if (digit < '0' + kFirstNameNumber || digit > '0' + kLastNameNumber)
        return name;
    number = digit - '0';
    return parts.Name.substr(0, dash) + parts.Ext;
}

std::tm TemplateTime(std::time_t when, bool utc) {
    std::tm broken{};
    if (utc)
        ::gmtime_r(&when, &broken);
    else
        ::localtime_r(&when, &broken);
    return broken;
}

const char* UnsafeFileNameProblem(const std::string& fileName) {
    if (fileName.empty())
        return "The server file name would be empty.";
    if (fileName == "." || fileName == "..")
        return "The server file name would be . or .., which name folders.";
    if (HasControl(fileName))
        return "The server file name would hold a control character (such as a line break).";
    if (fileName.find('/') != std::string::npos)
        return "The server file name would hold a /; folders belong in the server directory.";
    return nullptr;
}

const char* UnsafeFolderProblem(const std::string& dir) {
    if (HasControl(dir))
        return "The server directory would hold a control character (such as a line break).";
    // One leading slash is stepped over, so "/a" does not start with an empty level, while "//a"
    // is refused.
    std::size_t start = dir.empty() || dir[0] != '/' ? 0 : 1;
    while (start < dir.size()) {
        std::size_t end = dir.find('/', start);
        const bool last = end == std::string::npos;
        if (last)
            end = dir.size();
        const std::string level = dir.substr(start, end - start);
        if (level == "." || level == "..")
            return "The server directory would hold a . or .. level.";
        if (level.empty() && !(last || end + 1 == dir.size()))
            return "The server directory would hold an empty level (//).";
        start = end + 1;
    }
    return nullptr;
}

// Any local file: the time fields give digits, {name} at least one
// character, {ext} possibly nothing. A name that is empty or a dot-name
// with an empty extension is refused, as is one made only of {ext}.
const char* ServerTemplateProblem(const std::string& dirTemplate, const std::string& fileTemplate) {
    std::tm sample{};
    // January 1, 2027. The date hardly matters, as the fields only ever add digits.
    sample.tm_year = 127;
    sample.tm_mday = 1;
    for (const TNameParts& parts : {TNameParts{"n", ""}, TNameParts{"n", ".e"}}) {
        if (const char* problem = UnsafeFileNameProblem(ExpandNameTemplate(fileTemplate, sample, parts)))
            return problem;
        if (const char* problem = UnsafeFolderProblem(ExpandNameTemplate(dirTemplate, sample, parts)))
            return problem;
    }
    return nullptr;
}

TTemplateMatcher::TTemplateMatcher(const std::string& fileTemplate, const TNameParts& parts) {
    for (std::size_t pos = 0; pos < fileTemplate.size();) {
        int token = 0;
        const std::size_t length = TokenAt(fileTemplate, pos, token);
        if (length == 0 || token == kName || token == kExt) {
            const std::string literal = length == 0      ? std::string(1, fileTemplate[pos])
                                        : token == kName ? parts.Name
                                                         : parts.Ext;
            // Neighbouring literals grow into one piece: "snap-%Y{ext}" for a .jpg file becomes
            // "snap-", four digits, ".jpg". The local file's name enters as literal text, so a
            // "%Y" within it never turns into a field.
            if (pieces_.empty() || pieces_.back().Field >= 0)
                pieces_.push_back({});
            pieces_.back().Literal += literal;
            pos += length == 0 ? 1 : length;
            continue;
        }
        pieces_.push_back({"", token, token == 0 ? 4 : 2});
        hasTime_ = true;
        pos += length;
    }
}

// Each piece has a fixed length, so one pass without backtracking decides. `fields` is either null
// or an array of kFieldCount empty strings.
bool TTemplateMatcher::Walk(const std::string& name, std::string* fields) const {
    std::size_t pos = 0;
    for (const TPiece& piece : pieces_) {
        if (piece.Field < 0) {
            // `pos` never exceeds the name's size, because it moves only past characters already
            // matched; compare would throw beyond it.
            if (name.compare(pos, piece.Literal.size(), piece.Literal) != 0)
                return false;
            pos += piece.Literal.size();
            continue;
        }
        if (pos + piece.Width > name.size())
            return false;
        for (int i = 0; i < piece.Width; ++i) {
            if (!std::isdigit(static_cast<unsigned char>(name[pos + i])))
                return false;
        }
        // When a field occurs twice in the template, its first occurrence gives the value.
        if (fields != nullptr && fields[piece.Field].empty())
            fields[piece.Field] = name.substr(pos, piece.Width);
        pos += piece.Width;
    }
    return pos == name.size();
}

std::string TTemplateMatcher::Made(const std::string& name, int& number) const {
    number = 0;
    // The plain name is tried first: for the template "%H-3" the name "20-3" is its own, not
    // number 3 of "20".
    if (Walk(name, nullptr))
        return name;
    if (!hasTime_)
        return "";
    const std::string unnumbered = UnnumberedName(name, number);
    if (number > 0 && Walk(unnumbered, nullptr))
        return unnumbered;
    // UnnumberedName may have set a number although the rest did not match.
    number = 0;
    return "";
}

bool TTemplateMatcher::Matches(const std::string& name) const {
    int number = 0;
    return !Made(name, number).empty();
}

std::string TTemplateMatcher::Key(const std::string& name) const {
    int number = 0;
    const std::string made = Made(name, number);
    std::string fields[kFieldCount];
    if (made.empty() || !Walk(made, fields))
        return "";
    std::string key;
    // Missing fields are filled with zeros, so keys have the same length and compare as text the
    // way their times do. With "%H%M%S{ext}", "203015-2.jpg" gives "0000000020301502", just above
    // the "0000000020301500" of "203015.jpg".
    for (int i = 0; i < kFieldCount; ++i)
        key += fields[i].empty() ? std::string(i == 0 ? 4 : 2, '0') : fields[i];
    key += '0';
    // One character is enough, as Made gives 0 or a number from 2 to 9.
    key += static_cast<char>('0' + number);
    return key;
}
