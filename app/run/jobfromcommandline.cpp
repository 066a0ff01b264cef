/*
 * Declares the options of a run on the Qt parser and, once the command line is parsed, turns them
 * into a TRunOptions. AddRunOptions walks one table of names and texts; ReadRunOptions then passes
 * the parser through small readers, each responsible for a few options that belong together. A
 * reader leaves its fields alone when its option was not given, so an absent option stays distinct
 * from an empty or zero value. The first reader that refuses a value writes the reason to problem
 * and ends the chain, which leaves run partly filled and not to be used.
 */
#include "jobfromcommandline.h"

#include "FtpHostAddress.h"
#include "PasswordFile.h"
#include "SshHostKey.h"
#include "interval.h"
#include "jobname.h"
#include "wholenumber.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// One row of the option table. All three texts are plain literals, so the table can be constexpr
// and needs no construction at start.
struct TOptionText {
    // The long name without its dashes, the same text that Set and Value are called with further
    // down.
    const char* Name;
    const char* ValueName; // null for a switch
    // Help text; Q reads it as Latin-1, so a UTF-8 character outside ASCII would be shown garbled.
    const char* Description;
};

// A name here must match the string its reader asks for: QCommandLineParser warns about an option
// it was never told of and treats it as not set, so a mismatch makes the option appear never
// given. Defaults and ranges quoted in the descriptions are text alone and have to be kept in step
// by hand with the code that applies them.
constexpr TOptionText kRunOptions[] = {
    {"headless", nullptr,
     "Runs the job on its schedule without any window or display, as the window's Start button does, "
     "until SIGTERM or SIGINT. Status texts go to standard error, one line each with the local time; a "
     "line that repeats the one before is counted, not written again."},
    {"once", nullptr,
     "Runs the job once in its direction, as the window's Transfer now button does (whether the file "
     "changed is not asked), and ends: exit code 0 when the file was moved, 1 when not. With or without "
     "--headless."},
    {"password-file", "file",
     "Takes the password from the first line of <file>, which only its owner may read (chmod 600), "
     "instead of from the keyring."},
    {"settings", "file", "Reads the job from <file> instead of cadensend.ini, and keeps changes there."},
    {"job", "name",
     "Runs the job <name>, kept as a file of its own: jobs/<name>.ini in the configuration folder, with its "
     "host and user, and its state and history in jobs/<name>/ of the state folder."},
    {"host", "host[:port]", "Server host name, with an optional port."},
    {"user", "user", "User name on the server."},
    {"dir", "dir", "Server folder (empty: the login folder)."},
    {"remote", "file", "Server file name."},
    {"local", "path", "Local file: its folder and name."},
    {"download", nullptr, "Downloads the server file to the local file."},
    {"upload", nullptr, "Uploads the local file to the server file."},
    {"every", "N[s|m|h]", "Interval of the schedule in seconds (s, the default), minutes (m) or hours (h)."},
    {"only-if-changed", nullptr, "A scheduled run is made only when the local file has changed."},
    {"passive", nullptr, "Passive mode: this side makes the data connection."},
    {"active", nullptr, "Active mode: the server connects back for the data."},
    {"tls", "off|optional|required|implicit",
     "FTP over TLS: not at all, where the server offers it, only with it, or implicit (TLS from the first "
     "byte, port 990 unless --host gives one)."},
    {"verify", "off|size|hash",
     "What must agree before a transfer counts as done: the size the server gives (size), and also a "
     "checksum where the server offers one (hash, the default), or nothing (off)."},
    {"speed-limit", "bytes",
     "A transfer that moves fewer than <bytes> in the --speed-time fails, and so does a reply not complete "
     "within it (default 1024; 0: no such rule)."},
    {"speed-time", "seconds", "The time of --speed-limit (default 60; 0: no such rule)."},
    {"settle", "seconds",
     "With a pattern in --local (such as 'snap-*.jpg'), a matching file written within the last <seconds> is "
     "still being written and left for the next run (default 2)."},
    {"utc", nullptr,
     "The times in server names made from a template (%Y %m %d %H %M %S) are UTC, not local time."},
    {"keep", "N",
     "After an upload named by a template in --remote, only the newest <N> files that template made are kept "
     "in "
     "the server folder (0, the default: all)."},
    {"also-as", "name",
     "After the upload, the same file is published under <name> too, replaced whole: a name in the server "
     "folder, "
     "or a full path beginning with /."},
    {"protocol", "ftp|sftp",
     "FTP (the default, port 21) or SFTP over SSH (port 22 unless --host gives one). Over SFTP the server's "
     "host key must be in ~/.ssh/known_hosts (or --known-hosts), trusted in the window or given by --pin, "
     "before anything of the user's is sent; the login tries the SSH agent (SSH_AUTH_SOCK), the --identity "
     "key, then the password."},
    {"identity", "file", "SFTP: logs in with the private key in <file> (OpenSSH format)."},
    {"passphrase-file", "file",
     "SFTP: the passphrase of the --identity key from the first line of <file>, which only its owner may "
     "read (chmod 600)."},
    {"known-hosts", "file",
     "SFTP: checks the server's host key against <file> instead of ~/.ssh/known_hosts."},
    {"pin", "SHA256:base64",
     "SFTP: trusts the server's host key with this fingerprint, as OpenSSH prints it."},
    {"atomic", nullptr,
     "Uploads to a temporary name beside the server file and renames it once complete, so that nobody reads "
     "half of it."},
};

// Meant for the literals in this code, which are ASCII; text from the user comes the other way,
// through S.
QString Q(const char* text) {
    return QString::fromLatin1(text);
}

// Converts to the locale's 8-bit encoding, since the result is used for file names, which POSIX
// systems take as plain bytes.
std::string S(const QString& text) {
    return text.toLocal8Bit().toStdString();
}

// Readers ask this before Value, because an option that is absent and one given as an empty text
// both yield an empty value.
bool Set(const QCommandLineParser& parser, const char* name) {
    return parser.isSet(Q(name));
}

// When an option is repeated the parser returns its last value: --dir a --dir b reads as b.
std::string Value(const QCommandLineParser& parser, const char* name) {
    return S(parser.value(Q(name)));
}

// Resolves against the current folder and then tidies the text without looking at the disk: from
// /home/u, ../v/./a.ini becomes /home/v/a.ini. Symbolic links are not followed. If the current
// folder cannot be determined, the path comes back as it was given.
std::string Absolute(const std::string& path) {
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    return error ? path : absolute.lexically_normal().string();
}

// One of two switches that exclude each other, when either is given.
bool ReadPair(const QCommandLineParser& parser, const char* yes, const char* no, std::optional<bool>& field,
              std::string& problem) {
    // Tested before either switch is applied, so a contradiction is reported whatever the order on
    // the command line.
    if (Set(parser, yes) && Set(parser, no)) {
        problem = std::string("--") + yes + " and --" + no + " exclude each other.";
        return false;
    }
    // With neither switch given, field keeps what it held, which lets the caller tell "not said"
    // from false.
    if (Set(parser, yes))
        field = true;
    else if (Set(parser, no))
        field = false;
    return true;
}

// Parses the host to judge it, but stores the text as given, port included; address is dropped
// afterwards. For host:2121 the field therefore holds host:2121, and whoever uses it has to split
// it again.
bool ReadHost(const QCommandLineParser& parser, TJobOverrides& job, std::string& problem) {
    if (Set(parser, "host")) {
        const std::string host = Value(parser, "host");
        THostAddress address;
        if (!ParseHostAddress(host, address)) {
            problem = "--host '" + host + "' is no host name with an optional port from 1 to 65535.";
            return false;
        }
        job.HostName = host;
    }
    if (Set(parser, "user")) {
        job.UserName = Value(parser, "user");
        // Reached only when --user was given, so an empty name here was written out, as in --user
        // "", and is refused instead of counting as absent.
        if (job.UserName->empty()) {
            problem = "--user needs a user name.";
            return false;
        }
    }
    return true;
}

// An empty --dir is accepted because it stands for the login folder, while an empty --remote is
// refused because it would name no file.
bool ReadServerFile(const QCommandLineParser& parser, TJobOverrides& job, std::string& problem) {
    if (Set(parser, "dir"))
        job.HostDir = Value(parser, "dir");
    if (Set(parser, "remote")) {
        job.HostFile = Value(parser, "remote");
        if (job.HostFile->empty()) {
            problem = "--remote needs a file name.";
            return false;
        }
    }
    return true;
}

bool ReadLocalFile(const QCommandLineParser& parser, TJobOverrides& job, std::string& problem) {
    if (!Set(parser, "local"))
        return true;
    const std::string given = Value(parser, "local");
    const fs::path path = Absolute(given);
    std::error_code error;
    // Each test catches a different way of naming a folder: a trailing slash, a path such as . or
    // .. that has no file name left once normalized, and an existing folder written without a
    // slash. A path that does not exist passes, so a download may create the file. With the error
    // code, a failed lookup counts as "no folder" and does not throw.
    if (given.empty() || given.back() == '/' || path.filename().empty() || fs::is_directory(path, error)) {
        problem = "--local '" + given + "' names no file (give the file's path, not its folder).";
        return false;
    }
    std::string dir = path.parent_path().string();
    // LocalDir ends in a slash. The parent of /a.jpg is / and already has one, so none is added
    // there.
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    job.LocalDir = dir;
    job.LocalFile = path.filename().string();
    return true;
}

// Takes the unit letter off first and then insists on digits. 15m becomes 15 with Minute, and 90
// stays 90 with Second.
bool ReadInterval(const QCommandLineParser& parser, TJobOverrides& job, std::string& problem) {
    if (!Set(parser, "every"))
        return true;
    const std::string given = Value(parser, "every");
    std::string number = given;
    TIntervalUnit unit = TIntervalUnit::Second;
    if (!number.empty() && (number.back() == 's' || number.back() == 'm' || number.back() == 'h')) {
        // The letter s falls through to unit, which already is Second.
        unit = number.back() == 'm'   ? TIntervalUnit::Minute
               : number.back() == 'h' ? TIntervalUnit::Hour
                                      : unit;
        number.pop_back();
    }
    // Refuses what is left if it is not purely digits: m leaves nothing, 5ms leaves 5m, and -5 and
    // 1.5 contain other characters.
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
        problem = "--every '" + given + "' is no whole number followed by s, m or h.";
        return false;
    }
    // The range is judged by IntervalFrom, on the number together with its unit, and its own
    // wording is passed on to the user.
    const TInterval interval = IntervalFrom(number, unit);
    if (!interval.Valid) {
        problem = "--every: " + interval.Problem;
        return false;
    }
    // Stored as text, without the unit letter, which travels separately in Unit.
    job.Interval = number;
    job.Unit = unit;
    return true;
}

bool ReadEncryption(const QCommandLineParser& parser, TJobOverrides& job, std::string& problem) {
    if (!Set(parser, "tls"))
        return true;
    // Only a starting value for the call below; it reaches the job solely when the name was
    // recognised.
    TEncryption encryption = TEncryption::Optional;
    const std::string given = Value(parser, "tls");
    if (!EncryptionFromName(given, encryption)) {
        problem = "--tls '" + given + "' is none of off, optional, required and implicit.";
        return false;
    }
    job.Encryption = encryption;
    return true;
}

bool ReadVerification(const QCommandLineParser& parser, TJobOverrides& job, std::string& problem) {
    if (!Set(parser, "verify"))
        return true;
    // As with --tls, this starting value is not a default for the job: without --verify the
    // function has already returned and job.Verify is untouched.
    TVerification verification = TVerification::Hash;
    const std::string given = Value(parser, "verify");
    if (!VerificationFromName(given, verification)) {
        problem = "--verify '" + given + "' is none of off, size and hash.";
        return false;
    }
    job.Verify = verification;
    return true;
}

// Shared by the numeric options. T is deduced from both most and field, so a limit whose type
// differs from its field's does not compile. The field is optional, which keeps a given 0, often
// meaning "no such rule", apart from an option that was not given.
template <class T>
bool ReadCount(const QCommandLineParser& parser, const char* name, T most, const char* unit,
               std::optional<T>& field, std::string& problem) {
    if (!Set(parser, name))
        return true;
    const std::string given = Value(parser, name);
    T value{};
    if (!WholeNumber(given, most, value)) {
        problem = std::string("--") + name + " '" + given + "' is no number of " + unit + " from 0 to " +
                  std::to_string(most) + ".";
        return false;
    }
    field = value;
    return true;
}

bool ReadSettingsFile(const QCommandLineParser& parser, TRunOptions& run, std::string& problem) {
    if (!Set(parser, "settings"))
        return true;
    const std::string given = Value(parser, "settings");
    std::error_code error;
    // The test follows symbolic links, so a link to a settings file is accepted; a missing file, a
    // folder or a failed lookup is refused.
    if (given.empty() || !fs::is_regular_file(given, error)) {
        problem = "--settings '" + given + "' names no settings file.";
        return false;
    }
    // Kept absolute so that a later change of the current folder cannot make it point elsewhere.
    run.SettingsFile = Absolute(given);
    return true;
}

bool ReadJobName(const QCommandLineParser& parser, TRunOptions& run, std::string& problem) {
    if (!Set(parser, "job"))
        return true;
    const std::string given = Value(parser, "job");
    // The clash is checked here alone, so ReadSettingsFile need not know of --job. As this reader
    // runs first, the user hears of the clash before any complaint about the settings file itself.
    if (Set(parser, "settings")) {
        problem = "--job and --settings exclude each other.";
        return false;
    }
    if (!IsJobName(given)) {
        problem = "--job '" + given + "' is no job name: " + JobNameRule() + ".";
        return false;
    }
    run.JobName = given;
    return true;
}

// ReadPasswordFile fills in problem itself, so its failures are passed on unchanged. Each file is
// opened only when its option was given.
bool ReadPassword(const QCommandLineParser& parser, TRunOptions& run, std::string& problem) {
    if (Set(parser, "passphrase-file") &&
        !ReadPasswordFile(Value(parser, "passphrase-file"), run.Passphrase, problem))
        return false;
    if (!Set(parser, "password-file"))
        return true;
    return ReadPasswordFile(Value(parser, "password-file"), run.Password, problem);
}

// Judges each SFTP option by itself; none is compared with --protocol, which may be absent from
// the command line.
bool ReadSsh(const QCommandLineParser& parser, TJobOverrides& job, std::string& problem) {
    if (Set(parser, "protocol")) {
        TProtocol protocol = TProtocol::Ftp;
        const std::string given = Value(parser, "protocol");
        if (!ProtocolFromName(given, protocol)) {
            problem = "--protocol '" + given + "' is neither ftp nor sftp.";
            return false;
        }
        job.Protocol = protocol;
    }
    if (Set(parser, "identity")) {
        const std::string given = Value(parser, "identity");
        std::error_code error;
        // Only the file's presence is tested here; whether it holds a usable key is not looked at.
        if (given.empty() || !fs::is_regular_file(given, error)) {
            problem = "--identity '" + given + "' names no key file.";
            return false;
        }
        job.IdentityFile = Absolute(given);
    }
    // Unlike the identity file, this path is taken without checking that the file exists.
    if (Set(parser, "known-hosts"))
        job.KnownHostsFile = Absolute(Value(parser, "known-hosts"));
    if (Set(parser, "pin")) {
        const std::string given = Value(parser, "pin");
        // An empty result means the text is no fingerprint. The normalized form is what gets
        // stored, while the message quotes the text as typed.
        const std::string fingerprint = NormalizedFingerprint(given);
        if (fingerprint.empty()) {
            problem = "--pin '" + given +
                      "' is no host key fingerprint (SHA256: and base64, as OpenSSH prints it).";
            return false;
        }
        job.PinnedHostKey = fingerprint;
    }
    if (Set(parser, "atomic"))
        job.AtomicUpload = true;
    return true;
}

// The || chain stops at the first reader that fails, so the order of the calls decides which of
// several mistakes is reported.
bool ReadJob(const QCommandLineParser& parser, TJobOverrides& job, std::string& problem) {
    if (!ReadHost(parser, job, problem) || !ReadServerFile(parser, job, problem) ||
        !ReadLocalFile(parser, job, problem) || !ReadInterval(parser, job, problem) ||
        !ReadEncryption(parser, job, problem) || !ReadVerification(parser, job, problem) ||
        !ReadCount(parser, "speed-limit", kMostSpeedLimit, "bytes", job.SpeedLimit, problem) ||
        !ReadCount(parser, "speed-time", kMostSpeedTime, "seconds", job.SpeedTime, problem) ||
        !ReadCount(parser, "settle", kMostSettleSeconds, "seconds", job.SettleSeconds, problem) ||
        !ReadCount(parser, "keep", kMostKeep, "files", job.Keep, problem) ||
        !ReadPair(parser, "download", "upload", job.Download, problem) ||
        !ReadPair(parser, "passive", "active", job.Passive, problem) || !ReadSsh(parser, job, problem))
        return false;
    // This switch and --utc can only turn a setting on; without them the field stays as it was,
    // and there is no opposite switch to turn it off.
    if (Set(parser, "only-if-changed"))
        job.OnlyIfChanged = true;
    if (Set(parser, "utc"))
        job.Utc = true;
    if (Set(parser, "also-as")) {
        job.AlsoAs = Value(parser, "also-as");
        if (job.AlsoAs->empty()) {
            problem = "--also-as needs a name.";
            return false;
        }
    }
    return true;
}

} // namespace

// Has to run before the parser processes the arguments, or the options would be rejected as
// unknown.
void AddRunOptions(QCommandLineParser& parser) {
    for (const TOptionText& text : kRunOptions) {
        QCommandLineOption option(Q(text.Name), Q(text.Description));
        // To Qt, an option with a value name expects a value and one without is a switch, so the
        // null in the table decides how the next argument is read.
        if (text.ValueName != nullptr)
            option.setValueName(Q(text.ValueName));
        parser.addOption(option);
    }
}

// Call it after the parser has parsed. The password files come last, so no secret is read for a
// command line that is refused on other grounds. Headless and Once are independent and may both be
// set.
bool ReadRunOptions(const QCommandLineParser& parser, TRunOptions& run, std::string& problem) {
    run.Headless = Set(parser, "headless");
    run.Once = Set(parser, "once");
    return ReadJob(parser, run.Job, problem) && ReadJobName(parser, run, problem) &&
           ReadSettingsFile(parser, run, problem) && ReadPassword(parser, run, problem);
}
