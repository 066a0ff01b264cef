/*
 * Names the kind of a local file that is not a regular one, in a sentence for the user.
 */
#include "localsource.h"

#include <sys/stat.h>

namespace {

const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "of an unknown kind";
}

} // namespace

std::string LocalSourceRefusal(const std::string& path) {
    struct stat info {};
    // stat follows links, so the target decides; any failure of it passes as no refusal.
    if (::stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode))
        return "";
    return path + " is not a regular file (" + KindOf(info.st_mode) + ")";
}
