// TSftpClient: the SFTP client with blocking calls, shaped as the FTP
// client's: set the fields, then Login, ChangeDir, Size, Store, Fetch,
// MakeDir, List, Remove or Rename, Logout; each returns true when it
// succeeded and keeps the thread's messages flowing while it waits. A wait
// ends when the client is ready again, after Timeout seconds in which
// nothing moved, when a transfer moves fewer than SpeedLimit bytes in
// SpeedTime seconds (or a login takes longer than SpeedTime), or when the
// application is ending.
#pragma once

#include "SftpCli.h"

#include <cstdint>
#include <deque>

class TSftpClient : public TCustomSftpCli {
public:
    explicit TSftpClient(TComponent* owner);

    bool Login();
    bool ChangeDir();
    bool Size(); // HostFileName's size into GetRemoteSize()
    bool Store();
    bool Fetch();
    bool MakeDir(); // the folder HostFileName
    bool List();    // HostDirName's entries into GetListing()
    bool Remove();  // HostFileName
    bool Rename();  // RenameFromName to HostFileName, over it
    bool Logout();

    std::int32_t Timeout = 15;      // seconds in which nothing moved; 0 or less: no limit
    std::int64_t SpeedLimit = 1024; // bytes that must move in SpeedTime; 0: no rule
    std::int32_t SpeedTime = 60;
    // How long a stop gives the removal of an atomic upload's temporary file.
    std::uint32_t AbandonWaitMs = 2000;
    bool MultiThreaded = false;

private:
    using TStart = void (TCustomSftpCli::*)();
    bool RunBlocking(TStart start);
    bool GiveUp();
    bool TooSlow(std::uint32_t now);
    void WaitForEvents();

    std::uint32_t started_ = 0;
    std::uint32_t abandonDeadline_ = 0;
    bool abandoning_ = false;
    std::int32_t unacknowledgedAtLook_ = -1;
    std::uint32_t lastMove_ = 0;
    struct TSample {
        std::uint32_t tick;
        std::int64_t count;
    };
    std::deque<TSample> samples_;
};
