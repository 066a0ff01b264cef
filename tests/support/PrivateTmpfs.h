#pragma once

// A small tmpfs for a test that needs a file system to fill up. It is mounted
// in a mount namespace of the test's own, entered by the thread that mounts
// it (and inherited by the threads and children that thread starts later), so
// nobody else on the machine sees it and a test that dies leaves nothing
// mounted. Needs CAP_SYS_ADMIN.

#include <filesystem>
#include <string>

class PrivateTmpfs {
public:
    // Creates the directory `at` and mounts a tmpfs of `sizeOption` bytes
    // ("16k", "256k") on it.
    PrivateTmpfs(const std::filesystem::path& at, const std::string& sizeOption);
    ~PrivateTmpfs();
    PrivateTmpfs(const PrivateTmpfs&) = delete;
    PrivateTmpfs& operator=(const PrivateTmpfs&) = delete;

    bool Mounted() const { return problem_.empty(); }
    // Why it is not mounted: for a skip message.
    const std::string& Problem() const { return problem_; }
    const std::filesystem::path& Path() const { return at_; }

private:
    std::filesystem::path at_;
    std::string problem_;
};
