/*
 * Lists a server folder, picks a template's surplus files and deletes them. The FTP overload of
 * KeepLast wraps its client in a TFtpPlanServer and hands over to the general one, which calls the
 * server's List, then FilesBeyond, then Remove for the names that come out. ListFtpFolder leads
 * from the client to the names: the listing goes into a private temporary folder, is read back as
 * text and ends in ParseListing. The choice between MLSD and NLST is made once there, since the
 * parser has to know which format it gets.
 */
#include "keeplast.h"

#include "FtpClient.h"
#include "ftpplanserver.h"
#include "safefile.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {

std::string Lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// "type=file;size=5;modify=20270102203015; name" (RFC 3659 7.2): the facts
// end at the first blank, and the name is everything after it.
bool ParseMachineLine(const std::string& line, TListedFile& file) {
    // A name may hold blanks itself, since only the first one divides. A line without a blank, or
    // with nothing after it, is refused.
    const std::size_t blank = line.find(' ');
    if (blank == std::string::npos || blank + 1 >= line.size())
        return false;
    // Stays false for an entry without a type fact, which is then dropped just as a folder is.
    bool isFile = false;
    std::size_t start = 0;
    while (start < blank) {
        std::size_t end = line.find(';', start);
        // A ';' beyond the blank belongs to the name, so a last fact without its own ';' is cut at
        // the blank.
        if (end == std::string::npos || end > blank)
            end = blank;
        const std::string fact = line.substr(start, end - start);
        const std::size_t equals = fact.find('=');
        if (equals != std::string::npos) {
            const std::string name = Lower(fact.substr(0, equals));
            const std::string value = fact.substr(equals + 1);
            if (name == "type")
                isFile = Lower(value) == "file";
            else if (name == "modify")
                file.Modify = value;
        }
        start = end + 1;
    }
    file.Name = line.substr(blank + 1);
    return isFile;
}

struct TOrdered {
    std::string Key;
    std::string Name;
};

// A listing goes to a file of a private folder, which goes with it.
class TListingFile {
public:
    TListingFile() {
        std::string base = std::filesystem::temp_directory_path().string() + "/cadensend-list-XXXXXX";
        // mkdtemp replaces the X's within `base` itself and opens the folder to this user alone.
        // On failure dir_ stays empty, which Made() reports and the destructor passes over.
        if (::mkdtemp(base.data()) != nullptr)
            dir_ = base;
    }
    ~TListingFile() {
        if (!dir_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
        }
    }
    // A copy's destructor would delete the folder while the other object still counts on it.
    TListingFile(const TListingFile&) = delete;
    TListingFile& operator=(const TListingFile&) = delete;

    bool Made() const { return !dir_.empty(); }
    std::string Path() const { return dir_ + "/listing"; }

private:
    std::string dir_;
};

bool List(TFtpClient& ftp, const std::string& into, bool machine) {
    // The client is the caller's, so its three settings are put back whether the listing worked or
    // not.
    const std::string savedLocal = ftp.LocalFileName;
    const std::string savedHost = ftp.HostFileName;
    const TFtpVerify savedVerify = ftp.Verify;
    ftp.LocalFileName = into;
    ftp.HostFileName.clear();
    ftp.Verify = ftpVerifyOff;
    const bool ok = machine ? ftp.MachineList() : ftp.NameList();
    ftp.LocalFileName = savedLocal;
    ftp.HostFileName = savedHost;
    ftp.Verify = savedVerify;
    return ok;
}

} // namespace

std::vector<TListedFile> ParseListing(const std::string& text, bool machine) {
    std::vector<TListedFile> files;
    std::size_t start = 0;
    while (start < text.size()) {
        // CR and LF each end a line, so a CRLF leaves an empty line between them, which is
        // skipped. A last line without an end still counts.
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty())
            continue;
        TListedFile file;
        if (machine) {
            if (ParseMachineLine(line, file))
                files.push_back(file);
            continue;
        }
        const std::size_t slash = line.rfind('/');
        file.Name = slash == std::string::npos ? line : line.substr(slash + 1);
        if (!file.Name.empty())
            files.push_back(file);
    }
    return files;
}

std::vector<std::string> FilesBeyond(const std::vector<TListedFile>& listed, const TTemplateMatcher& matcher,
                                     int keep, const std::vector<std::string>& spared) {
    std::vector<TOrdered> matches;
    for (const TListedFile& file : listed) {
        if (!matcher.Matches(file.Name))
            continue;
        // Without a time field and without a modify fact the keys are all empty, and the sort
        // below falls back on the names.
        const std::string key = matcher.HasTime() ? matcher.Key(file.Name) : file.Modify;
        matches.push_back({key, file.Name});
    }
    std::sort(matches.begin(), matches.end(), [](const TOrdered& a, const TOrdered& b) {
        return a.Key != b.Key ? a.Key > b.Key : a.Name > b.Name;
    });
    std::vector<std::string> beyond;
    // The newest come first, so the surplus starts at index `keep`; a negative `keep` counts as 0.
    // A spared file still takes its place in the order: with 5 matches, keep 2 and the one at
    // index 3 spared, those at 2 and 4 go.
    for (std::size_t i = static_cast<std::size_t>(std::max(keep, 0)); i < matches.size(); ++i) {
        if (std::find(spared.begin(), spared.end(), matches[i].Name) == spared.end())
            beyond.push_back(matches[i].Name);
    }
    return beyond;
}

bool ListFtpFolder(TFtpClient& ftp, std::vector<TListedFile>& files, std::string& problem) {
    const TListingFile listing;
    if (!listing.Made()) {
        problem = "no temporary file for the listing";
        return false;
    }
    const bool machine = ftp.GetFeatures().Mlst();
    if (!List(ftp, listing.Path(), machine)) {
        problem = (machine ? "MLSD failed: " : "NLST failed: ") + ftp.GetErrorMessage();
        return false;
    }
    std::string text;
    if (ReadFileSafely(listing.Path(), text) != 0) {
        problem = "the listing could not be read";
        return false;
    }
    files = ParseListing(text, machine);
    return true;
}

bool KeepLast(TPlanServer& server, const TTemplateMatcher& matcher, int keep,
              const std::vector<std::string>& spared, int& removed, std::string& problem) {
    removed = 0;
    std::vector<TListedFile> files;
    if (!server.List(matcher, files, problem))
        return false;
    for (const std::string& name : FilesBeyond(files, matcher, keep, spared)) {
        std::string why;
        if (server.Remove(name, why)) {
            ++removed;
            continue;
        }
        // A failed deletion does not stop the others, and the first reason is the one reported.
        // The result is read from `problem`, so it has to be empty when the caller passes it in.
        if (problem.empty())
            problem = why;
        if (!server.Usable())
            break;
    }
    return problem.empty();
}

bool KeepLast(TFtpClient& ftp, const TTemplateMatcher& matcher, int keep,
              const std::vector<std::string>& spared, int& removed, std::string& problem) {
    // Keeping the last sends nothing: the server's upload is never asked for.
    TFtpPlanServer server(ftp, [] { return false; });
    return KeepLast(server, matcher, keep, spared, removed, problem);
}
