// The lock that makes one process the holder of a settings file: a file in
// the user's runtime folder named after the settings file's canonical path,
// held with flock(2) for the life of the process, so that a process that
// ends, however it ends, leaves no lock behind. The file records the
// holder's process id, whether it shows a window and where it listens.
// Starts that were given different runtime folders (a login shell and a
// service, say) still meet in a second lock of the same name in the user's
// own folder, which no variable chooses.
#pragma once

#include <string>

enum class THolderKind { Window, Headless };

struct THolder {
    long Pid = 0;
    THolderKind Kind = THolderKind::Window;
    // Where the holder listens for a later start of the same job; empty when
    // its record does not say.
    std::string Socket;
};

class TInstanceLock {
public:
    TInstanceLock() = default;
    ~TInstanceLock();
    TInstanceLock(const TInstanceLock&) = delete;
    TInstanceLock& operator=(const TInstanceLock&) = delete;

    // "cadensend/" in $XDG_RUNTIME_DIR (or, where that is not set, in
    // /run/user/UID) when that is a folder of the user's that nobody else may
    // enter; otherwise /tmp/cadensend-UID/, made with mode 0700 and checked
    // the same way. Empty, with the reason in error, when none is safe.
    static std::string Folder(std::string& error);
    // The same choice without $XDG_RUNTIME_DIR: /run/user/UID, else
    // /tmp/cadensend-UID/. Empty when neither is safe.
    static std::string OwnFolder();

    enum class TResult { Taken, Held, Failed };

    // Taken: this process holds the settings file now. Held: another one
    // does, described in holder, in folder or in OwnFolder(). Failed: the
    // lock could not be used (error).
    TResult Take(const std::string& folder, const std::string& settingsPath, THolderKind kind,
                 THolder& holder, std::string& error);

    // The settings file as the lock knows it: its canonical path.
    const std::string& Key() const { return key_; }
    // Where the holder listens for a later start of the same job.
    std::string SocketPath() const { return base_ + ".socket"; }

private:
    static std::string FolderIn(const std::string& runtime, std::string& error);
    TResult TakeOwnFolder(const std::string& folder, THolderKind kind, THolder& holder, std::string& error);
    bool ReadHolder(int fd, THolder& holder) const;
    bool WriteHolder(int fd, const std::string& path, THolderKind kind, std::string& error);

    int fd_ = -1;
    int ownFd_ = -1;
    std::string key_;
    std::string base_;
};
