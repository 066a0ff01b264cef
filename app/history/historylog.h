// The history file "cadensend.log" in the state folder: one line per run
// (historyline.h), appended; when the next line would take the file past its
// limit, it becomes "cadensend.log.1", that one "cadensend.log.2", and the
// oldest is dropped.
#pragma once

#include "runrecord.h"

#include <cstdint>
#include <string>
#include <vector>

// The history file of the program's locations.
std::string HistoryFilePath();

class THistoryLog {
public:
    static constexpr std::uint64_t kDefaultLimit = 1u << 20;

    explicit THistoryLog(std::string path, std::uint64_t limit = kDefaultLimit)
        : path_(std::move(path)), limit_(limit) {}

    // Appends one line, making the folder when it is missing. False with the
    // reason when the line could not be written.
    bool Append(const TRunRecord& record, std::string& problem) const;

    // The newest runs first, at most `count` of them, from all three files;
    // lines that cannot be read are skipped.
    std::vector<TRunRecord> Recent(std::size_t count) const;

private:
    void RotateFor(std::uint64_t lineSize) const;
    bool Write(const std::string& line, std::string& problem) const;

    std::string path_;
    std::uint64_t limit_;
};
