/*
 * Tries folders in a fixed order and takes the first usable one; Qt's temporary folder, last in
 * line, is returned without being tested.
 */
#include "scratchfolder.h"

#include <QDir>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool WritableFolder(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
           ::access(path.c_str(), W_OK | X_OK) == 0;
}

} // namespace

std::string ScratchFolder(const std::function<const char*(const char*)>& getEnv,
                          const std::function<bool(const std::string&)>& isUsable) {
    const char* runtime = getEnv("XDG_RUNTIME_DIR");
    // An empty value fails here like a relative one, its first character being the terminating
    // null.
    if (runtime != nullptr && runtime[0] == '/' && isUsable(runtime))
        return runtime;
    if (isUsable("/dev/shm"))
        return "/dev/shm";
    return QDir::tempPath().toStdString();
}

// Asked each time: a runtime folder may go away with its session.
std::string ScratchFolder() {
    return ScratchFolder(::getenv, WritableFolder);
}
