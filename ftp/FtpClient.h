// TFtpClient: the FTP client with blocking calls for the application. Each
// call starts one asynchronous operation and keeps the thread's messages
// flowing until the client is ready again, the time-out passes or the
// application is shutting down.
#pragma once

#include "FtpCli.h"

#include <cstdint>

class TFtpClient : public TCustomFtpCli {
public:
    explicit TFtpClient(TComponent* owner);

    bool Login();
    bool ChangeDir();
    bool ChangeType(); // TYPE with the letter Binary names
    bool Fetch();
    bool Store();
    bool Logout();
    bool Size(); // SIZE HostFileName; the number is left in GetSizeReply()
    // DELE HostFileName, an errand beside the job: the reply is left in
    // ReplyCode and LastReply, and ErrorMessage stays as it was.
    bool Delete();
    // MKD HostFileName, and CWD HostDirName to see whether a folder is
    // there: errands as Delete is.
    bool MakeDir();
    bool TryChangeDir();
    // RNFR HostFileName, RNTO LocalFileName.
    bool Rename();
    // The current folder's names (NLST) or entries with their facts (MLSD)
    // into LocalFileName.
    bool NameList();
    bool MachineList();

    bool FireProgress() override;

    std::int32_t Timeout = 15; // seconds of silence; 0 or less: no limit
    // How long a wait gives AbandonRequest's clean-up before it aborts; also
    // what a wait the application's end interrupts gives it.
    std::uint32_t AbandonWaitMs = 2000;
    bool MultiThreaded = false;

protected:
    bool RunBlocking(TFtpNextProc operation);
    bool PumpUntilIdle();
    void WaitForEvents();
    void PushDeadlineAfterProgress();
    bool DataStillMoving();
    bool GiveUp();

    std::uint32_t Deadline = 0;
    std::uint32_t AbandonDeadline = 0;
    bool AbandonTimed = false;
    bool ProgressSinceLook = false;
    std::int32_t UnacknowledgedAtLook = -1;
};
