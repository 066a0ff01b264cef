// File access as an unprivileged user (nobody) for the calling thread, the
// one the windows run on: root may read and write any file and would hide
// what a user meets. The tests run as root.
#pragma once

#include <gtest/gtest.h>

#include <sys/fsuid.h>
#include <sys/types.h>

namespace apptest {

class TUnprivilegedFiles {
public:
    TUnprivilegedFiles() : saved_(static_cast<uid_t>(::setfsuid(kNobody))) {
        if (static_cast<uid_t>(::setfsuid(kNobody)) != kNobody)
            ADD_FAILURE() << "cannot take the file access of an unprivileged user";
    }
    ~TUnprivilegedFiles() { ::setfsuid(saved_); }
    TUnprivilegedFiles(const TUnprivilegedFiles&) = delete;
    TUnprivilegedFiles& operator=(const TUnprivilegedFiles&) = delete;

private:
    static constexpr uid_t kNobody = 65534;
    uid_t saved_;
};

} // namespace apptest
