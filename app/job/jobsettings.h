// The job as the user leaves it between runs, apart from the host and user
// names (in "hostname.dat") and the password (never in a file). Plain data,
// so that a run without windows can use it as well as the windows do.
#pragma once

#include "FtpLowSpeed.h"
#include "interval.h"

#include <cstdint>

#include <map>
#include <set>
#include <string>
#include <vector>

// How the control connection is protected: not at all, with explicit FTP
// over TLS where the server offers it, or only with it, or with implicit FTP
// over TLS (TLS from the first byte, port 990 unless one is typed).
enum class TEncryption { Off, Optional, Required, Implicit };

// What must agree before a transfer counts as done: nothing, the size the
// server gives, or that size and a checksum where the server offers one.
enum class TVerification { Off, Size, Hash };

// How the job reaches the server: FTP (port 21) or SFTP over SSH (port 22).
enum class TProtocol { Ftp, Sftp };

// What a camera or publishing job adds to an upload (newestfile.h,
// nametemplate.h): how long a file of a pattern must be left alone before it
// is taken, the time zone of the server names, how many files the template
// made to keep in their folder (0: all), and the fixed name the upload is
// published under as well (empty: none).
struct TPublishing {
    std::int32_t SettleSeconds = 2;
    bool Utc = false;
    std::int32_t Keep = 0;
    std::string AlsoAs;

    bool operator==(const TPublishing&) const = default;
};

constexpr std::int32_t kMostSettleSeconds = 86400;
constexpr std::int32_t kMostKeep = 1000000;

struct TJobSettings {
    std::string LocalDir;
    std::string LocalFile;
    std::string HostDir;
    std::string HostFile;
    bool Download = false;
    // The interval's number as typed; "&Start" judges it.
    std::string Interval = "10";
    TIntervalUnit Unit = TIntervalUnit::Minute;
    bool OnlyIfChanged = false;
    bool Passive = true;
    bool RememberPassword = false;
    TEncryption Encryption = TEncryption::Optional;
    // An upload goes to a temporary name beside the server file and is
    // renamed once complete, so that nobody reads half of it.
    bool AtomicUpload = true;
    TVerification Verify = TVerification::Hash;
    // A transfer that moves fewer than SpeedLimit bytes in SpeedTime seconds
    // fails; 0 in either: no such rule. Not shown in the windows.
    std::int64_t SpeedLimit = kDefaultSpeedLimit;
    std::int32_t SpeedTime = kDefaultSpeedTime;
    // Certificates the user trusts by host (as typed in the host name field,
    // with ":port" when one was typed), one each: a SHA-256 fingerprint in
    // the form browsers show, 32 upper-case hexadecimal pairs joined by ':'.
    std::map<std::string, std::string> TrustedFingerprints;
    // Servers that have offered TLS, by user and host ("USER@HOST", the host
    // as typed): with "if available", a refusal of AUTH TLS by one of them
    // ends the run before the password is sent.
    std::set<std::string> TlsOffered;
    // Temporary files of atomic uploads that may still be on a server, by
    // "USER@HOST": their paths as DELE takes them after the login. The next
    // run on that server deletes them.
    std::map<std::string, std::vector<std::string>> LeftOvers;
    TPublishing Publishing;
    TProtocol Protocol = TProtocol::Ftp;
    // SFTP: a private key file (OpenSSH format) to log in with; empty: none.
    std::string IdentityFile;
    // SSH host keys the user trusts by host (as typed, with ":port" when one
    // was typed): "SHA256:" and the unpadded base64, as OpenSSH prints them.
    std::map<std::string, std::string> TrustedHostKeys;
    // For one run only, never in the settings file: another known_hosts file
    // than the user's, and a host key fingerprint trusted as given.
    std::string KnownHostsFile;
    std::string PinnedHostKey;
    // Closing the main window hides it to the tray.
    bool KeepInTray = false;
    // The notice that the program went on in the tray has been given.
    bool InTrayNoticeGiven = false;

    bool operator==(const TJobSettings&) const = default;
};

// The words the settings file uses for the enumerations, and back; false for
// a word it does not use.
const char* EncryptionName(TEncryption encryption);
bool EncryptionFromName(const std::string& name, TEncryption& encryption);
const char* VerificationName(TVerification verification);
bool VerificationFromName(const std::string& name, TVerification& verification);
const char* ProtocolName(TProtocol protocol);
bool ProtocolFromName(const std::string& name, TProtocol& protocol);
const char* UnitName(TIntervalUnit unit);
bool UnitFromName(const std::string& name, TIntervalUnit& unit);

// A SHA-256 fingerprint in the form above, from 64 hexadecimal digits in
// either case, with or without ':' or blanks between the pairs; false for
// anything else.
bool NormalFingerprint(const std::string& text, std::string& fingerprint);
