#include "logline.h"

#include "writeall.h"

#include <QString>
#include <QtGlobal>

#include <unistd.h>

std::string LogLine(const std::string& text, std::time_t when) {
    std::tm local{};
    ::localtime_r(&when, &local);
    char stamp[32];
    const std::size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local);
    std::string line(stamp, length);
    for (const char c : text)
        line += c == '\n' || c == '\r' ? ' ' : c;
    return line + '\n';
}

// One write per line, so that lines of two processes sharing the journal's
// pipe never interleave.
void WriteLogLine(const std::string& text) {
    WriteAll(STDERR_FILENO, LogLine(text, std::time(nullptr)));
}

namespace {

void WriteQtMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtDebugMsg || message.startsWith(QLatin1String("This plugin does not support")))
        return;
    WriteLogLine("Qt: " + message.toLocal8Bit().toStdString());
}

} // namespace

void LogQtMessages(bool on) {
    qInstallMessageHandler(on ? &WriteQtMessage : nullptr);
}
