// The job of a run without windows, built without any widget: the
// remembered job from the settings file with the command line's fields in
// place of its own, the host and user from "hostname.dat", the password from
// --password-file or the keyring; run by a TScheduledJob on a client and
// timers of its own, each run into the history. What the windows would
// write back to the settings file (the separator after the local folder, a
// download's file name, what a run learnt of its server) is written as
// they write it.
#pragma once

#include "FtpClient.h"
#include "SftpClient.h"
#include "joboverrides.h"
#include "jobsettings.h"
#include "keptjob.h"
#include "runhistory.h"
#include "runoptions.h"
#include "scheduledjob.h"
#include "settingsfile.h"
#include "vcl/Timer.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <string>

class THeadlessJob : public QObject {
public:
    // The job of the settings file at `settingsPath`; the file locations
    // are in use already.
    THeadlessJob(const TRunOptions& run, std::string settingsPath);

    // Reads the job; a settings file that cannot be used as it is is
    // reported once the event loop runs, and a password is asked of the
    // keyring when the job keeps it there.
    void Load();
    // The last write, reported on standard error when it fails, and the
    // keyring's answers waited for.
    void Finish();

    // The host and user name as "&Start" and "&Transfer now" take them.
    void ReadHost();
    bool HasPassword() const { return !fields_.Login.Password.empty(); }
    // An SFTP job with a key file or the SSH agent logs in without one.
    bool NeedsPassword() const;
    // The job with the fields of this run copied in.
    TScheduledJob& JobWithFields();
    TScheduledJob& Job() { return job_; }

    // Every status text.
    std::function<void(const std::string&)> OnStatus;

private:
    void SetUpClient();
    void ConnectJob();
    void FillPasswordFromKeyring();
    void FillPassphraseFromKeyring();
    void Changed();
    void Save();
    bool Write(std::string& failure);
    void Status(const std::string& text);

    TFtpClient ftp_{nullptr};
    TSftpClient sftp_{nullptr};
    vcl::TTimer tick_;
    vcl::TTimer countdown_;
    bool scheduled_ = false;
    std::int32_t elapsed_ = 0;
    TScheduledJob job_;
    TRunHistory history_;

    TKeptJob kept_;
    TJobOverrides overrides_;
    std::string password_;
    std::string passphrase_;
    TJobFields fields_; // the job as this run has it
    bool saveScheduled_ = false;
    bool saveFailureReported_ = false;
};
