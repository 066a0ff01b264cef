// The fields of the job given on the command line. They replace the
// remembered job's for this run only: the windows show them, the settings
// file and "hostname.dat" never receive them.
#pragma once

#include "jobsettings.h"

#include <cstdint>
#include <optional>
#include <string>

struct TJobOverrides {
    std::optional<std::string> HostName; // as typed in the host dialog: "host" or "host:port"
    std::optional<std::string> UserName;
    std::optional<std::string> LocalDir; // ends in '/'
    std::optional<std::string> LocalFile;
    std::optional<std::string> HostDir;
    std::optional<std::string> HostFile;
    std::optional<bool> Download;
    std::optional<std::string> Interval;
    std::optional<TIntervalUnit> Unit;
    std::optional<bool> OnlyIfChanged;
    std::optional<bool> Passive;
    std::optional<TEncryption> Encryption;
    std::optional<TVerification> Verify;
    std::optional<std::int64_t> SpeedLimit;
    std::optional<std::int32_t> SpeedTime;
    std::optional<std::int32_t> SettleSeconds;
    std::optional<bool> Utc;
    std::optional<std::int32_t> Keep;
    std::optional<std::string> AlsoAs;
    std::optional<TProtocol> Protocol;
    std::optional<std::string> IdentityFile;
    std::optional<bool> AtomicUpload;
    std::optional<std::string> KnownHostsFile;
    std::optional<std::string> PinnedHostKey;

    bool operator==(const TJobOverrides&) const = default;
};

// The job with the given fields in place of its own.
void ApplyOverrides(const TJobOverrides& overrides, TJobSettings& job);

// The job with the remembered values back in the fields the command line
// gave, so that a write keeps what the user chose before this run.
void KeepRemembered(const TJobOverrides& overrides, const TJobSettings& remembered, TJobSettings& job);
