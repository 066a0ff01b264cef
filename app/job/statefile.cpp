/*
 * Writes one record as three lines and reads it back in the same order, so the reader and the
 * writer must change together. A detail line that does not parse is not an error: it yields a
 * stamp of -1 values.
 */
#include "statefile.h"

#include "filelocations.h"
#include "safefile.h"
#include "vcl/TextFile.h"

#include <charconv>

namespace {

// "<nanoseconds> <size>"; false for anything else.
bool ParseDetail(const std::string& line, std::int64_t& modifiedNs, std::int64_t& size) {
    const char* const end = line.data() + line.size();
    auto [afterNs, nsError] = std::from_chars(line.data(), end, modifiedNs);
    // Exactly one space may stand between the numbers, as from_chars skips none, and the size must
    // end the line.
    if (nsError != std::errc() || afterNs == end || *afterNs != ' ')
        return false;
    auto [afterSize, sizeError] = std::from_chars(afterNs + 1, end, size);
    return sizeError == std::errc() && afterSize == end;
}

} // namespace

std::string StateFilePath() {
    return FileLocations().StateDir + "cadensend.dat";
}

TStateRecord ReadStateFile() {
    vcl::TTextFileReader file(StateFilePath());
    TStateRecord record;
    vcl::TFileStamp& stamp = record.Stamp;
    stamp.Age = file.ReadInteger();
    file.SkipLine();
    const std::string detail = file.ReadLine();
    record.Path = file.ReadLine();
    file.Close();
    if (!ParseDetail(detail, stamp.ModifiedNs, stamp.Size)) {
        // Both are reset because a failed parse may have set the first: "123 x" leaves 123 in
        // ModifiedNs.
        stamp.ModifiedNs = -1;
        stamp.Size = -1;
    }
    return record;
}

int WriteStateFile(const TStateRecord& record) {
    const int folderError = TryEnsureFolder(FileLocations().StateDir);
    if (folderError != 0)
        return folderError;
    const vcl::TFileStamp& stamp = record.Stamp;
    return WriteFileSafely(StateFilePath(),
                           std::to_string(stamp.Age) + "\r\n" + std::to_string(stamp.ModifiedNs) + " " +
                               std::to_string(stamp.Size) + "\r\n" + record.Path + "\r\n",
                           0600);
}
