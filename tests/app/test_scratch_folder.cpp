// The private copies of parsed files go to a folder in memory when there is
// one to write: the runtime folder, else /dev/shm, else the system's
// temporary folder; a runtime folder that is missing or not absolute is
// passed over.
#include "scratchfolder.h"

#include <QDir>

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(ScratchFolder, IsTheFirstFolderInMemoryThatCanBeWritten) {
    const std::string temporary = QDir::tempPath().toStdString();
    const struct {
        const char* runtime;
        std::set<std::string> usable;
        std::string expected;
    } cases[] = {
        {"/run/user/1000", {"/run/user/1000", "/dev/shm"}, "/run/user/1000"},
        {"/run/user/1000", {"/dev/shm"}, "/dev/shm"},
        {"run/user/1000", {"run/user/1000", "/dev/shm"}, "/dev/shm"},
        {nullptr, {"/dev/shm"}, "/dev/shm"},
        {"", {"", "/dev/shm"}, "/dev/shm"},
        {"/run/user/1000", {}, temporary},
    };
    for (const auto& c : cases) {
        const std::string folder = ScratchFolder(
            [&](const char* name) { return std::string(name) == "XDG_RUNTIME_DIR" ? c.runtime : nullptr; },
            [&](const std::string& path) { return c.usable.count(path) != 0; });
        EXPECT_EQ(folder, c.expected) << (c.runtime != nullptr ? c.runtime : "(unset)");
    }
}

} // namespace
