#include "instancelock.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kWindow = "window";
constexpr const char* kHeadless = "headless";
constexpr std::size_t kMostRecord = 4096;

// A folder of this user's that no one else may enter, and no link.
bool Private(const std::string& dir, std::string& error) {
    struct stat info {};
    if (::lstat(dir.c_str(), &info) != 0) {
        error = dir + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0) {
        error = dir + " is not a folder of this user's alone";
        return false;
    }
    return true;
}

bool MakePrivate(const std::string& dir, std::string& error) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        error = dir + ": " + std::strerror(errno);
        return false;
    }
    return Private(dir, error);
}

std::string CanonicalPath(const std::string& path) {
    std::error_code ignored;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(path, ignored);
    return canonical.empty() ? path : canonical.string();
}

std::string NameOf(const std::string& key) {
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(key), QCryptographicHash::Sha256).toHex();
    return "job-" + digest.left(32).toStdString();
}

// The lock's open file, made when missing; never a link.
int OpenLockFile(const std::string& path) {
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

} // namespace

TInstanceLock::~TInstanceLock() {
    if (fd_ >= 0)
        ::close(fd_);
    if (ownFd_ >= 0)
        ::close(ownFd_);
}

// A run that has no XDG_RUNTIME_DIR (cron) still meets the desktop's: the
// login manager's folder for the user is the same one.
std::string TInstanceLock::Folder(std::string& error) {
    const char* set = std::getenv("XDG_RUNTIME_DIR");
    const std::string runtime =
        set != nullptr && set[0] == '/' ? std::string(set) : "/run/user/" + std::to_string(::getuid());
    return FolderIn(runtime, error);
}

std::string TInstanceLock::OwnFolder() {
    std::string ignored;
    return FolderIn("/run/user/" + std::to_string(::getuid()), ignored);
}

std::string TInstanceLock::FolderIn(const std::string& runtime, std::string& error) {
    std::string why;
    if (Private(runtime, why) && MakePrivate(runtime + "/cadensend", why))
        return runtime + "/cadensend/";
    const std::string reason = why;
    const std::string dir = "/tmp/cadensend-" + std::to_string(::getuid());
    if (MakePrivate(dir, why))
        return dir + "/";
    error = reason + "; " + why;
    return "";
}

TInstanceLock::TResult TInstanceLock::Take(const std::string& folder, const std::string& settingsPath,
                                           THolderKind kind, THolder& holder, std::string& error) {
    key_ = CanonicalPath(settingsPath);
    base_ = folder + NameOf(key_);
    const std::string path = base_ + ".lock";
    if (fd_ < 0)
        fd_ = OpenLockFile(path);
    if (fd_ < 0) {
        error = path + ": " + std::strerror(errno);
        return TResult::Failed;
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        if (!WriteHolder(fd_, path, kind, error))
            return TResult::Failed;
        return TakeOwnFolder(folder, kind, holder, error);
    }
    if (errno != EWOULDBLOCK) {
        error = path + ": " + std::strerror(errno);
        return TResult::Failed;
    }
    // The holder writes its record just after taking the lock: until then
    // there is nothing to tell, and the caller asks again.
    if (!ReadHolder(fd_, holder)) {
        error = path + " does not name its holder yet";
        return TResult::Failed;
    }
    return TResult::Held;
}

// Where that folder is not usable, or is the runtime folder itself, the
// runtime folder's lock decides alone.
TInstanceLock::TResult TInstanceLock::TakeOwnFolder(const std::string& folder, THolderKind kind,
                                                    THolder& holder, std::string& error) {
    const std::string own = OwnFolder();
    if (own.empty() || own == folder)
        return TResult::Taken;
    const std::string path = own + NameOf(key_) + ".lock";
    if (ownFd_ < 0)
        ownFd_ = OpenLockFile(path);
    if (ownFd_ < 0)
        return TResult::Taken;
    if (::flock(ownFd_, LOCK_EX | LOCK_NB) == 0)
        return WriteHolder(ownFd_, path, kind, error) ? TResult::Taken : TResult::Failed;
    if (errno != EWOULDBLOCK)
        return TResult::Taken;
    if (!ReadHolder(ownFd_, holder)) {
        error = path + " does not name its holder yet";
        return TResult::Failed;
    }
    // Whoever comes next by this runtime folder is to meet the holder too.
    ::flock(fd_, LOCK_UN);
    return TResult::Held;
}

bool TInstanceLock::WriteHolder(int fd, const std::string& path, THolderKind kind, std::string& error) {
    const std::string record = std::to_string(::getpid()) + " " +
                               (kind == THolderKind::Window ? kWindow : kHeadless) + "\n" + key_ + "\n" +
                               SocketPath() + "\n";
    if (::ftruncate(fd, 0) != 0 ||
        ::pwrite(fd, record.data(), record.size(), 0) != static_cast<ssize_t>(record.size())) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool TInstanceLock::ReadHolder(int fd, THolder& holder) const {
    char buffer[kMostRecord];
    const ssize_t got = ::pread(fd, buffer, sizeof buffer, 0);
    if (got <= 0)
        return false;
    std::istringstream record(std::string(buffer, static_cast<std::size_t>(got)));
    std::string kind;
    std::string key;
    if (!(record >> holder.Pid >> kind) || holder.Pid <= 0 || !std::getline(record >> std::ws, key) ||
        key != key_)
        return false;
    std::getline(record, holder.Socket);
    // A record left by a holder that has ended, before the new one wrote its own.
    if (::kill(static_cast<pid_t>(holder.Pid), 0) != 0 && errno != EPERM)
        return false;
    if (kind == kWindow)
        holder.Kind = THolderKind::Window;
    else if (kind == kHeadless)
        holder.Kind = THolderKind::Headless;
    else
        return false;
    return true;
}
