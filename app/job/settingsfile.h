// The settings file "cadensend.ini" in the configuration folder: the job of
// jobsettings.h in INI format, read and written with QSettings. Keys:
//
//   [Job]         LocalDir, LocalFile, ServerDir, ServerFile (text as typed),
//                 Direction (upload | download), Interval (text as typed),
//                 IntervalUnit (second | minute | hour), OnlyIfChanged (true | false)
//   [Connection]  PassiveMode (true | false), Encryption (off | optional | required | implicit),
//                 RememberPassword (true | false)
//   [Transfer]    AtomicUpload (true | false), Verify (off | size | hash),
//                 SpeedLimit (bytes), SpeedTime (seconds): a transfer moving fewer
//                 than SpeedLimit bytes in SpeedTime s fails; 0 in either turns that off
//   [TrustedCertificates]  one key per host, its SHA-256 fingerprint; of a list an
//                 earlier version wrote (it added each newly trusted one at the
//                 end) the last is the one kept
//   [TlsOffered]  one key per USER@HOST that has offered TLS, true
//   [LeftOvers]   one key per USER@HOST, the temporary files to delete there as a list
//   [Window]      KeepInTray (true | false), InTrayNoticeGiven (true | false): the
//                 notice of the first close to the tray has been given
//   [Camera]      SettleTime (seconds a file of a pattern is left alone before it is
//                 taken, 2), UTC (true | false: server names in UTC), Keep (files a
//                 server-file template made to keep, 0: all), AlsoAs (the fixed name
//                 the upload is published under too): written only when one of them
//                 is not its default
//   [Host]        HostName, UserName: only in a job's own file (NAME.ini), which
//                 keeps them in place of "hostname.dat" (hostfile.h)
//
// A missing key takes its default. Keys this version does not know are kept
// when the file is written. The password is never written.
#pragma once

#include "jobsettings.h"

#include <QByteArray>

#include <string>
#include <vector>

// The settings file of the program's locations: cadensend.ini, or a job's
// NAME.ini.
std::string SettingsFilePath();

struct TSettingsRead {
    TJobSettings Job;
    bool Existed = false;
    // Why the file as a whole was not used ("it is damaged", "File access
    // denied"); empty when it was, or when there is none yet.
    std::string Problem;
    // Keys whose values made no sense and took their defaults.
    std::vector<std::string> BadKeys;
};

class TSettingsFile {
public:
    explicit TSettingsFile(std::string path) : path_(std::move(path)) {}

    const std::string& Path() const { return path_; }

    // A missing or empty file gives the defaults without a problem.
    TSettingsRead Read() const;

    // Writes the whole job, making the folder when it is missing; the file
    // is replaced whole (safefile.h). A file that cannot be parsed is first
    // set aside as PATH.damaged, so that it is replaced rather than lost.
    // Raises EInOutError.
    void Write(const TJobSettings& job) const;

    // The [Host] section, whose keys Write keeps. False, silently, when the
    // file or the section is missing or cannot be read; a missing key reads
    // as empty.
    bool ReadHost(std::string& hostName, std::string& userName) const;
    // Writes the [Host] section and keeps the rest of the file as it is, as
    // Write does; raises EInOutError.
    void WriteHost(const std::string& hostName, const std::string& userName) const;

private:
    void CheckWritable() const;
    QByteArray StartingText() const;

    std::string path_;
};

// The text that reports a read settings file the program cannot take as it
// is, or an empty text.
std::string DescribeSettingsProblem(const std::string& path, const TSettingsRead& read);
