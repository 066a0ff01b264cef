/*
 * Holds one record in memory and writes it to the state file only when the two differ. Load reads
 * the file once, at first need; Keep and Take settle which record stands, and both end in Save.
 */
#include "changerecord.h"

#include "safefile.h"
#include "vcl/IoError.h"

#include <sys/stat.h>

#include <utility>

void TChangeRecord::Load() {
    if (loaded_)
        return;
    // Set before reading, so a failed read is not repeated.
    loaded_ = true;
    try {
        record_ = ReadStateFile();
        held_ = hRecord;
        disk_ = record_;
        onDisk_ = true;
    } catch (const vcl::EInOutError& error) {
        // Only a missing file lets KeepOrTake record the present stamp; after any other error it
        // leaves the file as it is.
        held_ = error.ErrorCode == vcl::kIoFileNotFound ? hNothing : hUnreadable;
    }
}

bool TChangeRecord::HeldFor(const std::string& path) const {
    return held_ == hUnreadable || (held_ == hRecord && (record_.Path.empty() || record_.Path == path));
}

void TChangeRecord::KeepOrTake(const std::string& path, const vcl::TFileStamp& present) {
    Load();
    // The adopted path makes the record differ from disk_, so Keep writes it out.
    if (held_ == hRecord && record_.Path.empty())
        record_.Path = path;
    if (HeldFor(path))
        Keep();
    else
        Take(path, present);
}

void TChangeRecord::Keep() {
    Load();
    if (held_ == hRecord)
        Save();
}

void TChangeRecord::Take(const std::string& path, const vcl::TFileStamp& stamp) {
    // Without this, a later Load would replace the new record with the old one from disk.
    loaded_ = true;
    held_ = hRecord;
    record_ = {stamp, path};
    Save();
}

bool TChangeRecord::Unchanged(const std::string& path, const vcl::TFileStamp& present) {
    Load();
    return held_ == hRecord && (record_.Path.empty() || record_.Path == path) &&
           present.SameVersion(record_.Stamp);
}

// A look at the file is far cheaper than writing it whole and syncing it, and
// a state file removed while the schedule runs is written again.
bool TChangeRecord::OnDisk() const {
    struct stat status {};
    return onDisk_ && disk_.Path == record_.Path && disk_.Stamp.SameVersion(record_.Stamp) &&
           ::stat(StateFilePath().c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

void TChangeRecord::Save() {
    if (OnDisk())
        return;
    const int error = WriteStateFile(record_);
    if (error == 0) {
        disk_ = record_;
        onDisk_ = true;
        problem_.clear();
        problemReported_ = false;
        return;
    }
    // Makes the next Save try again, even with an unchanged record.
    onDisk_ = false;
    problem_ = "Cannot write " + StateFilePath() + ": " + FileErrorText(error) +
               "; the file's stamp is kept in memory.";
}

std::string TChangeRecord::TakeProblem() {
    if (problem_.empty() || problemReported_)
        return "";
    problemReported_ = true;
    return problem_;
}
