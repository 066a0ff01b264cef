// What the change detection compares the local file with: the stamp of the
// version last sent whole, or, for a file met for the first time, the stamp
// it had then; together with the file it belongs to. The record is held in
// memory for the whole run and kept in "cadensend.dat" (statefile.h) for the
// next one, so that a version written while the program was not running is
// sent at the first tick. A state file that cannot be written costs only the
// record across runs; it is said once, until the file can be written again.
#pragma once

#include "statefile.h"

#include <string>

class TChangeRecord {
public:
    // A local-file check ("&Start", the file chosen or its field left): the
    // record held for `path` stays; for another file, or with none, the
    // file's present stamp becomes the record. A record of an earlier
    // version, which names no file, and a state file that cannot be read
    // count as held for `path`: either may stand for a version not yet sent.
    void KeepOrTake(const std::string& path, const vcl::TFileStamp& present);
    // The record stays as it is (a run that moved nothing).
    void Keep();
    // `stamp` becomes the record for `path` (a run that moved its file).
    void Take(const std::string& path, const vcl::TFileStamp& stamp);

    // Whether `present` is the version recorded for `path`; false without a
    // record, with one of another file, or with an unreadable state file.
    bool Unchanged(const std::string& path, const vcl::TFileStamp& present);

    std::string RecordedPath() {
        Load();
        return held_ == hRecord ? record_.Path : "";
    }

    // Why the state file could not be written, the first time only; empty
    // otherwise.
    std::string TakeProblem();

private:
    enum THeld { hNothing, hUnreadable, hRecord };

    void Load();
    bool HeldFor(const std::string& path) const;
    void Save();
    bool OnDisk() const;

    bool loaded_ = false;
    THeld held_ = hNothing;
    TStateRecord record_;
    // What the state file holds as far as this run knows: a schedule's idle
    // ticks keep the same record, and rewriting it every second would wear
    // the disk for nothing.
    bool onDisk_ = false;
    TStateRecord disk_;
    std::string problem_;
    bool problemReported_ = false;
};
