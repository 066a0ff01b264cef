/*
 * Mounts a size-limited tmpfs for the lifetime of an object, after moving the calling thread into
 * its own mount namespace. The constructor does not report failure by itself: it leaves a reason
 * in problem_, and an empty problem_ is what counts as mounted and makes the destructor unmount.
 */
#include "support/PrivateTmpfs.h"

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <system_error>

namespace {

// Once per thread: a mount namespace whose mounts do not travel back to the
// one it was copied from.
thread_local bool privateNamespace = false;

std::string EnterPrivateNamespace() {
    if (privateNamespace)
        return {};
    if (::unshare(CLONE_NEWNS) != 0)
        return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    // A new mount namespace can still share propagation with the old one; making the whole tree
    // private stops that.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("making / private: ") + std::strerror(errno);
    // Set after both steps have succeeded, so later objects on this thread skip them.
    privateNamespace = true;
    return {};
}

} // namespace

PrivateTmpfs::PrivateTmpfs(const std::filesystem::path& at, const std::string& sizeOption) : at_(at) {
    problem_ = EnterPrivateNamespace();
    if (!problem_.empty())
        return;
    std::error_code error;
    std::filesystem::create_directories(at_, error);
    const std::string options = "size=" + sizeOption + ",mode=0777";
    if (::mount("tmpfs", at_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
        problem_ = std::string("mounting a tmpfs: ") + std::strerror(errno);
}

PrivateTmpfs::~PrivateTmpfs() {
    if (Mounted())
        ::umount2(at_.c_str(), MNT_DETACH);
}
