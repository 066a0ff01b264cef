// The lines a run without windows writes to standard error: the local time
// to the second, a blank and the text, on one line ("2026-12-15 17:03:12
// Upload completed."), so that a log read later still says when. Whatever
// the text holds (a name or a server's reply from outside), it is one line:
// its control characters are shown escaped (shownname.h).
//
// A line identical to the one before is held back: a schedule that finds
// nothing to do says "Timer activated." at every tick, and a journal would
// get thousands of them a day. Once another line comes, or the writing ends,
// the held-back ones are told in one line stamped with the time of the last:
// "2026-12-16 17:03:08 Timer activated. (repeated 17279 times)". A single
// repeat is written as it came.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>

std::string LogLine(const std::string& text, std::time_t when);
// A message box's text as one such line: its lines joined by blanks.
std::string BoxLine(const std::string& text);

class TLogLineWriter {
public:
    // The sink gets each whole line, its line end included.
    using TSink = std::function<void(const std::string& line)>;

    explicit TLogLineWriter(TSink sink);
    // Tells the repeats still held back.
    ~TLogLineWriter();

    TLogLineWriter(const TLogLineWriter&) = delete;
    TLogLineWriter& operator=(const TLogLineWriter&) = delete;

    void Write(const std::string& text, std::time_t when);
    // Tells the repeats held back so far; the next identical line is held
    // back again.
    void Flush();

private:
    void WriteRepeats();

    std::mutex mutex_;
    TSink sink_;
    bool any_ = false;
    std::string last_;
    std::uint64_t repeats_ = 0;
    std::time_t lastRepeat_ = 0;
};

// The line of the text at the present time, written whole to standard error
// unless it repeats the one before.
void WriteLogLine(const std::string& text);
// Tells the repeats held back; called when a run's writing ends (and at the
// program's exit, should nobody have).
void FlushLogLines();

// Qt's own warnings as such lines too, "Qt: " in front; the offscreen
// platform's complaints that it cannot raise or place windows nobody sees
// are dropped. False restores Qt's own output.
void LogQtMessages(bool on);
