// What this process holds open, read from /proc: for tests that prove a
// component leaves no descriptor, thread or file behind.
#pragma once

#include <dirent.h>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace proccount {

inline int CountEntries(const char* directory) {
    DIR* dir = ::opendir(directory);
    if (dir == nullptr)
        return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            ++count;
    }
    ::closedir(dir);
    return count;
}

inline int OpenDescriptors() {
    return CountEntries("/proc/self/fd");
}

inline int Threads() {
    return CountEntries("/proc/self/task");
}

// Descriptors of this process that refer to anything under dir.
inline std::vector<std::string> OpenFilesUnder(const std::filesystem::path& dir) {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code unreadable;
        const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), unreadable);
        if (!unreadable && target.string().rfind(dir.string(), 0) == 0)
            found.push_back(target.string());
    }
    if (error)
        found.push_back("cannot read /proc/self/fd");
    return found;
}

// Sleeps in short steps until the condition holds, for at most five seconds:
// a resolver thread may still be finishing the look-up it was busy with.
inline bool Eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 250; ++i) {
        if (done())
            return true;
        ::usleep(20 * 1000);
    }
    return done();
}

} // namespace proccount
