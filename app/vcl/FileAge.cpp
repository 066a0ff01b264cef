#include "vcl/FileAge.h"

#include <sys/stat.h>

namespace vcl {

std::int32_t PackFileTime(const std::tm& local) {
    const int year = local.tm_year + 1900;
    if (year < 1980 || year > 2107)
        return -1;
    // 15 March 2024, 10:30:20 gives the date 44, 3, 15 = 0x586F and the time 10, 30, 10 = 0x53CA,
    // together 0x586F53CA. From 2044 on the top bit is set and the result is negative, yet no real
    // date gives -1, as that would need month 15.
    const std::uint32_t date = (static_cast<std::uint32_t>(year - 1980) << 9) |
                               (static_cast<std::uint32_t>(local.tm_mon + 1) << 5) |
                               static_cast<std::uint32_t>(local.tm_mday);
    const std::uint32_t time = (static_cast<std::uint32_t>(local.tm_hour) << 11) |
                               (static_cast<std::uint32_t>(local.tm_min) << 5) |
                               static_cast<std::uint32_t>(local.tm_sec / 2);
    return static_cast<std::int32_t>((date << 16) | time);
}

std::int32_t FileAge(const std::string& path) {
    return FileStamp(path).Age;
}

TFileStamp FileStamp(const std::string& path) {
    TFileStamp stamp;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode))
        return stamp;
    stamp.Exists = true;
    // Years beyond what nanoseconds in 64 bits hold (past about 2262) are
    // kept at that bound rather than wrapped.
    constexpr std::int64_t kBound = 9000000000;
    const std::int64_t seconds = static_cast<std::int64_t>(info.st_mtim.tv_sec);
    stamp.ModifiedNs = seconds > kBound    ? kBound * 1000000000
                       : seconds < -kBound ? -kBound * 1000000000
                                           : seconds * 1000000000 + info.st_mtim.tv_nsec;
    stamp.Size = static_cast<std::int64_t>(info.st_size);
    std::tm local{};
    if (::localtime_r(&info.st_mtime, &local) != nullptr)
        stamp.Age = PackFileTime(local);
    return stamp;
}

} // namespace vcl
