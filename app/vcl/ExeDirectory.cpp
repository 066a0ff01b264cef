/*
 * Gives the program's directory, unless a non-empty override has been set.
 */
#include "vcl/ExeDirectory.h"

#include <QCoreApplication>

namespace vcl {

namespace {

std::string& Override() {
    static std::string directory;
    return directory;
}

} // namespace

std::string ExeDirectory() {
    if (!Override().empty())
        return Override();
    // applicationDirPath has no final slash, and callers can append a file name directly.
    return QCoreApplication::applicationDirPath().toLocal8Bit().toStdString() + "/";
}

void SetExeDirectory(const std::string& directory) {
    Override() = directory;
    if (!directory.empty() && directory.back() != '/')
        Override() += '/';
}

} // namespace vcl
