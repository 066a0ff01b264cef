/*
 * Keeps one file stamp as two lines of text, written by WriteStateFile and read back in the same
 * order by ReadStateFile.
 */
#include "statefile.h"

#include "filelocations.h"
#include "vcl/TextFile.h"

#include <charconv>

namespace {

// "<nanoseconds> <size>"; false for anything else.
bool ParseDetail(const std::string& line, std::int64_t& modifiedNs, std::int64_t& size) {
    const char* const end = line.data() + line.size();
    auto [afterNs, nsError] = std::from_chars(line.data(), end, modifiedNs);
    // from_chars skips no blanks, so "12 34" passes, while "12  34", "12" and "12 34x" do not.
    if (nsError != std::errc() || afterNs == end || *afterNs != ' ')
        return false;
    auto [afterSize, sizeError] = std::from_chars(afterNs + 1, end, size);
    return sizeError == std::errc() && afterSize == end;
}

} // namespace

std::string StateFilePath() {
    return FileLocations().StateDir + "cadensend.dat";
}

vcl::TFileStamp ReadStateFile() {
    vcl::TTextFileReader file(StateFilePath());
    vcl::TFileStamp stamp;
    stamp.Age = file.ReadInteger();
    file.SkipLine();
    const std::string detail = file.ReadLine();
    file.Close();
    if (!ParseDetail(detail, stamp.ModifiedNs, stamp.Size)) {
        // Both are reset, because a line such as "12 x" has already put 12 into ModifiedNs before
        // it fails.
        stamp.ModifiedNs = -1;
        stamp.Size = -1;
    }
    return stamp;
}

void WriteStateFile(const vcl::TFileStamp& stamp) {
    EnsureFolder(FileLocations().StateDir);
    vcl::TTextFileWriter file(StateFilePath());
    file.WriteLine(std::to_string(stamp.Age));
    file.WriteLine(std::to_string(stamp.ModifiedNs) + " " + std::to_string(stamp.Size));
    file.Close();
}
