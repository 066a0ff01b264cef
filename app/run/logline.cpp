/*
 * Turns texts into time-stamped lines and hands them to a sink, holding back a text equal to the
 * one before until another text, a flush or the writer's end releases it. WriteLogLine,
 * FlushLogLines and Qt's message handler share one writer on standard error, and its mutex guards
 * the memory of the last text.
 */
#include "logline.h"

#include "shownname.h"
#include "writeall.h"

#include <QString>
#include <QtGlobal>

#include <unistd.h>
#include <utility>

std::string LogLine(const std::string& text, std::time_t when) {
    std::tm local{};
    ::localtime_r(&when, &local);
    char stamp[32];
    // The stamp takes 20 characters, blank included, and strftime returns that length, so the
    // string is built without searching for a terminator.
    const std::size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local);
    return std::string(stamp, length) + ShownName(text) + '\n';
}

std::string BoxLine(const std::string& text) {
    std::string line = text;
    for (char& c : line)
        if (c == '\n' || c == '\r')
            c = ' ';
    return line;
}

TLogLineWriter::TLogLineWriter(TSink sink) : sink_(std::move(sink)) {}

TLogLineWriter::~TLogLineWriter() {
    Flush();
}

void TLogLineWriter::Write(const std::string& text, std::time_t when) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // any_ tells "nothing written yet" from an empty last_; without it a first empty text would
    // pass for a repeat.
    if (any_ && text == last_) {
        ++repeats_;
        lastRepeat_ = when;
        return;
    }
    // Must come before last_ changes, since the held-back line is built from it. A, A, A, B gives
    // "A", "A (repeated 2 times)", "B".
    WriteRepeats();
    any_ = true;
    last_ = text;
    sink_(LogLine(text, when));
}

void TLogLineWriter::Flush() {
    const std::lock_guard<std::mutex> lock(mutex_);
    WriteRepeats();
}

// The caller holds mutex_, which is not recursive, so this must not lock it again. Zeroing the
// count first makes a second flush write nothing.
void TLogLineWriter::WriteRepeats() {
    const std::uint64_t repeats = std::exchange(repeats_, 0);
    if (repeats == 1)
        sink_(LogLine(last_, lastRepeat_));
    else if (repeats > 1)
        sink_(LogLine(last_ + " (repeated " + std::to_string(repeats) + " times)", lastRepeat_));
}

namespace {

// One write per line, so that lines of two processes sharing the journal's
// pipe never interleave.
TLogLineWriter& StandardErrorLines() {
    static TLogLineWriter writer([](const std::string& line) { WriteAll(STDERR_FILENO, line); });
    return writer;
}

void WriteQtMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtDebugMsg || message.startsWith(QLatin1String("This plugin does not support")))
        return;
    WriteLogLine("Qt: " + message.toLocal8Bit().toStdString());
}

} // namespace

void WriteLogLine(const std::string& text) {
    StandardErrorLines().Write(text, std::time(nullptr));
}

void FlushLogLines() {
    StandardErrorLines().Flush();
}

void LogQtMessages(bool on) {
    qInstallMessageHandler(on ? &WriteQtMessage : nullptr);
}
