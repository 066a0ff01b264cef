/*
 * Reads and writes a job as INI text, with QSettings working on a private copy and not on the real
 * file. Reading takes the bytes whole, parses them in a TParsed and lets a TReader judge them key
 * by key, so that one bad value costs only its own default. Writing runs the other way: it checks
 * the folder, loads the present text into a TParsed, changes keys there and replaces the file with
 * the bytes that come out. The order matters, since the checks must come before a damaged file is
 * renamed.
 */
#include "settingsfile.h"

#include "SshHostKey.h"

#include "filelocations.h"
#include "safefile.h"
#include "scratchfolder.h"
#include "vcl/IoError.h"
#include "wholenumber.h"

#include <QSettings>
#include <QStringList>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The part before the slash is the INI section: "Job/LocalDir" is LocalDir under [Job]. Read and
// Write share these names, so a renamed key leaves the stored value behind as an unknown one, and
// the job falls back to the default.
constexpr const char* kLocalDir = "Job/LocalDir";
constexpr const char* kLocalFile = "Job/LocalFile";
constexpr const char* kServerDir = "Job/ServerDir";
constexpr const char* kServerFile = "Job/ServerFile";
constexpr const char* kDirection = "Job/Direction";
constexpr const char* kInterval = "Job/Interval";
constexpr const char* kIntervalUnit = "Job/IntervalUnit";
constexpr const char* kOnlyIfChanged = "Job/OnlyIfChanged";
constexpr const char* kPassiveMode = "Connection/PassiveMode";
constexpr const char* kEncryption = "Connection/Encryption";
constexpr const char* kRememberPassword = "Connection/RememberPassword";
constexpr const char* kAtomicUpload = "Transfer/AtomicUpload";
constexpr const char* kVerify = "Transfer/Verify";
constexpr const char* kSpeedLimit = "Transfer/SpeedLimit";
constexpr const char* kSpeedTime = "Transfer/SpeedTime";
constexpr const char* kTrustedGroup = "TrustedCertificates";
constexpr const char* kProtocol = "Connection/Protocol";
constexpr const char* kIdentityFile = "Connection/IdentityFile";
constexpr const char* kHostKeysGroup = "TrustedHostKeys";
constexpr const char* kTlsOfferedGroup = "TlsOffered";
constexpr const char* kLeftOversGroup = "LeftOvers";
constexpr const char* kKeepInTray = "Window/KeepInTray";
constexpr const char* kInTrayNoticeGiven = "Window/InTrayNoticeGiven";
constexpr const char* kCameraGroup = "Camera";
constexpr const char* kSettleTime = "Camera/SettleTime";
constexpr const char* kUtc = "Camera/UTC";
constexpr const char* kKeep = "Camera/Keep";
constexpr const char* kAlsoAs = "Camera/AlsoAs";
constexpr const char* kHostGroup = "Host";
constexpr const char* kHostName = "Host/HostName";
constexpr const char* kUserName = "Host/UserName";

// Q and S are each other's counterpart: text stored through Q has to come back through S, or
// characters outside ASCII could change on the way.
QString Q(const std::string& text) {
    return QString::fromLocal8Bit(text);
}

std::string S(const QString& text) {
    return text.toLocal8Bit().toStdString();
}

// Written as text, as they are read back: QSettings would otherwise keep
// the typed value for the rest of the process.
QString Flag(bool value) {
    return value ? "true" : "false";
}

// Keeps the slash: "/a/b.ini" gives "/a/", and "/b.ini" gives "/" where a cut before the slash
// would leave nothing. A bare "b.ini" gives ".", the current folder.
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

// The values of one file, judged key by key.
class TReader {
public:
    // Holds references only, so the settings and the result must outlive the reader.
    TReader(QSettings& settings, TSettingsRead& result) : settings_(settings), result_(result) {}

    // A missing key leaves value alone, which is how the defaults of TJobSettings survive. An
    // unquoted comma makes QSettings return a list: a hand-written LocalFile=a,b is no string and
    // is reported as bad, not cut short.
    void Text(const char* key, std::string& value) {
        if (!settings_.contains(key))
            return;
        const QVariant stored = settings_.value(key);
        if (stored.typeId() == QMetaType::QString)
            value = S(stored.toString());
        else
            Bad(key);
    }

    // Only the two exact words count; "True" or "1" is reported and the default stays.
    void Flag(const char* key, bool& value) {
        std::string text;
        if (!Word(key, text))
            return;
        if (text == "true" || text == "false")
            value = text == "true";
        else
            Bad(key);
    }

    // A whole number from 0 to most.
    template <class T> void Count(const char* key, T& value, T most) {
        std::string text;
        if (!Word(key, text))
            return;
        // The field itself is handed over, with no copy to restore: the default outlasts a refused
        // text only as long as WholeNumber leaves its output alone then.
        if (!WholeNumber(text, most, value))
            Bad(key);
    }

    // For values stored as a word, with fromName as the judge. As in Count, the field goes in
    // directly, so a fromName that refuses a text must not have changed it.
    template <class T> void Named(const char* key, T& value, bool (*fromName)(const std::string&, T&)) {
        std::string text;
        if (Word(key, text) && !fromName(text, value))
            Bad(key);
    }

    void Direction(bool& download) {
        std::string text;
        if (!Word(kDirection, text))
            return;
        if (text == "upload" || text == "download")
            download = text == "download";
        else
            Bad(kDirection);
    }

    // Takes a single text or a list. Each text overwrites the fingerprint before it, so the last
    // of a list is kept, but one bad text spoils the whole host: of A, B the host gets B, while of
    // A and a malformed text it gets nothing and is reported as "TrustedCertificates/" and its
    // name.
    void Fingerprints(std::map<std::string, std::string>& trusted) {
        settings_.beginGroup(kTrustedGroup);
        const QStringList hosts = settings_.childKeys();
        for (const QString& host : hosts) {
            const QVariant stored = settings_.value(host);
            const QStringList texts = stored.typeId() == QMetaType::QStringList
                                          ? stored.toStringList()
                                          : QStringList{stored.toString()};
            std::string fingerprint;
            bool good = !texts.isEmpty();
            for (const QString& text : texts)
                good = good && NormalFingerprint(S(text.trimmed()), fingerprint);
            if (good)
                trusted[S(host)] = fingerprint;
            else
                result_.BadKeys.push_back(std::string(kTrustedGroup) + "/" + S(host));
        }
        settings_.endGroup();
    }

    // Unlike Fingerprints this takes no list: anything but a string becomes the empty text, the
    // same mark as a refused fingerprint, and the host is reported.
    void HostKeys(std::map<std::string, std::string>& trusted) {
        settings_.beginGroup(kHostKeysGroup);
        const QStringList hosts = settings_.childKeys();
        for (const QString& host : hosts) {
            const QVariant stored = settings_.value(host);
            const std::string fingerprint = stored.typeId() == QMetaType::QString
                                                ? NormalizedFingerprint(S(stored.toString().trimmed()))
                                                : "";
            if (!fingerprint.empty())
                trusted[S(host)] = fingerprint;
            else
                result_.BadKeys.push_back(std::string(kHostKeysGroup) + "/" + S(host));
        }
        settings_.endGroup();
    }

    // "false" is a valid answer that adds nothing, so it is passed over without a report; other
    // texts and lists are reported.
    void Servers(std::set<std::string>& offered) {
        settings_.beginGroup(kTlsOfferedGroup);
        const QStringList servers = settings_.childKeys();
        for (const QString& server : servers) {
            const QVariant stored = settings_.value(server);
            if (stored.typeId() == QMetaType::QString && stored.toString() == "true")
                offered.insert(S(server));
            else if (stored.typeId() != QMetaType::QString || stored.toString() != "false")
                result_.BadKeys.push_back(std::string(kTlsOfferedGroup) + "/" + S(server));
        }
        settings_.endGroup();
    }

    // INI does not tell a list of one from a plain string, so a single path comes back as a string
    // and both forms are taken. Empty texts are dropped, and a server left without paths gets no
    // entry. Nothing is reported as bad here.
    void Paths(std::map<std::string, std::vector<std::string>>& leftOvers) {
        settings_.beginGroup(kLeftOversGroup);
        const QStringList servers = settings_.childKeys();
        for (const QString& server : servers) {
            const QVariant stored = settings_.value(server);
            const QStringList texts = stored.typeId() == QMetaType::QStringList
                                          ? stored.toStringList()
                                          : QStringList{stored.toString()};
            std::vector<std::string> paths;
            for (const QString& text : texts)
                if (!text.isEmpty())
                    paths.push_back(S(text));
            if (!paths.empty())
                leftOvers[S(server)] = paths;
        }
        settings_.endGroup();
    }

private:
    // False means either that the key is missing or that it was no string, which is already
    // reported here. Callers therefore just return on false; a second Bad would list the key
    // twice.
    bool Word(const char* key, std::string& text) {
        if (!settings_.contains(key))
            return false;
        const QVariant stored = settings_.value(key);
        if (stored.typeId() != QMetaType::QString) {
            Bad(key);
            return false;
        }
        text = S(stored.toString());
        return true;
    }

    void Bad(const char* key) { result_.BadKeys.emplace_back(key); }

    QSettings& settings_;
    TSettingsRead& result_;
};

// The whole file, or why it cannot be read.
bool ReadWhole(const std::string& path, QByteArray& bytes, std::string& problem) {
    // Exactly one output is set: bytes on success, problem on failure. The other keeps what the
    // caller had in it.
    std::string content;
    const int error = ReadFileSafely(path, content);
    if (error == ELOOP || error == EINVAL)
        problem = FileErrorText(error);
    else if (error != 0)
        problem = vcl::IoErrorText(vcl::IoErrorFromErrno(error));
    else
        bytes = QByteArray(content.data(), static_cast<qsizetype>(content.size()));
    return error == 0;
}

// QSettings keeps what it parsed of a file for the whole process and parses
// it again only when its size or time changes; a private copy under a new
// name is always parsed, so the bytes read are the bytes judged. The copy is
// kept in memory (scratchfolder.h): QSettings flushes what it writes of it to
// its disk, and the copy is thrown away.
class TParsed {
public:
    explicit TParsed(const QByteArray& bytes) {
        // The flush is part of the test because QSettings opens the copy by name and would miss
        // bytes still in this object's buffer. Closing keeps the file on disk; QTemporaryFile
        // removes it when it is destroyed.
        copied_ = copy_.open() && copy_.write(bytes) == bytes.size() && copy_.flush();
        copy_.close();
        settings_ = std::make_unique<QSettings>(copy_.fileName(), QSettings::IniFormat);
        settings_->allKeys();
    }
    // False when no copy could be made to parse.
    bool Copied() const { return copied_; }
    // Also true when there was no copy, so a caller that must tell the two apart asks Copied
    // first.
    bool Damaged() const { return !copied_ || settings_->status() != QSettings::NoError; }
    QSettings& Settings() { return *settings_; }
    // What QSettings wrote of the copy; raises EInOutError.
    std::string Written() {
        // Changes made with setValue may still be only in memory; sync puts them into the copy. It
        // is then read back by name, since QSettings may have put a new file there in place of the
        // one it opened.
        settings_->sync();
        std::string bytes;
        if (settings_->status() != QSettings::NoError || ReadFileSafely(S(copy_.fileName()), bytes) != 0)
            throw vcl::EInOutError(vcl::kIoAccessDenied);
        return bytes;
    }

private:
    // Must stay declared before settings_: members are destroyed in reverse order, so QSettings,
    // which writes pending changes in its destructor, goes while the copy still exists. The other
    // way round it could leave a file behind.
    QTemporaryFile copy_{QString::fromStdString(ScratchFolder() + "/cadensend-settings.XXXXXX")};
    bool copied_ = false;
    std::unique_ptr<QSettings> settings_;
};

// lstat looks at the name itself, so a link counts as present even when its target is gone, and
// Read goes on to open it instead of treating it as no file yet.
bool Exists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// False for a link, even one to a regular file, because lstat does not follow it.
bool IsRegularFile(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

} // namespace

std::string SettingsFilePath() {
    // The name is appended with no separator, so ConfigDir has to end in a slash.
    const TFileLocations locations = FileLocations();
    return locations.ConfigDir + (locations.Job.empty() ? "cadensend.ini" : locations.Job + ".ini");
}

TSettingsRead TSettingsFile::Read() const {
    // Each stage returns at the first failure, before a key is read into the job. A result with a
    // Problem thus carries only defaults and no BadKeys.
    TSettingsRead result;
    result.Existed = Exists(path_);
    if (!result.Existed)
        return result;
    QByteArray bytes;
    if (!ReadWhole(path_, bytes, result.Problem))
        return result;
    TParsed parsed(bytes);
    // Asked before Damaged, which is true in this case too and would blame the file for a scratch
    // folder that took no copy.
    if (!parsed.Copied()) {
        result.Problem = "no temporary copy of it could be made to read it";
        return result;
    }
    if (parsed.Damaged()) {
        result.Problem = "it is damaged";
        return result;
    }
    TJobSettings& job = result.Job;
    // Each call gets the field that holds the default and overwrites it only with a value it
    // accepts. The order of the calls matters only for the order of BadKeys. The [Host] section is
    // left to ReadHost.
    TReader reader(parsed.Settings(), result);
    reader.Text(kLocalDir, job.LocalDir);
    reader.Text(kLocalFile, job.LocalFile);
    reader.Text(kServerDir, job.HostDir);
    reader.Text(kServerFile, job.HostFile);
    reader.Direction(job.Download);
    reader.Text(kInterval, job.Interval);
    reader.Named(kIntervalUnit, job.Unit, &UnitFromName);
    reader.Flag(kOnlyIfChanged, job.OnlyIfChanged);
    reader.Flag(kPassiveMode, job.Passive);
    reader.Named(kEncryption, job.Encryption, &EncryptionFromName);
    reader.Flag(kRememberPassword, job.RememberPassword);
    reader.Flag(kAtomicUpload, job.AtomicUpload);
    reader.Named(kVerify, job.Verify, &VerificationFromName);
    reader.Count(kSpeedLimit, job.SpeedLimit, kMostSpeedLimit);
    reader.Count(kSpeedTime, job.SpeedTime, kMostSpeedTime);
    reader.Fingerprints(job.TrustedFingerprints);
    reader.Servers(job.TlsOffered);
    reader.Paths(job.LeftOvers);
    reader.Flag(kKeepInTray, job.KeepInTray);
    reader.Flag(kInTrayNoticeGiven, job.InTrayNoticeGiven);
    reader.Count(kSettleTime, job.Publishing.SettleSeconds, kMostSettleSeconds);
    reader.Flag(kUtc, job.Publishing.Utc);
    reader.Count(kKeep, job.Publishing.Keep, kMostKeep);
    reader.Text(kAlsoAs, job.Publishing.AlsoAs);
    reader.Named(kProtocol, job.Protocol, &ProtocolFromName);
    reader.Text(kIdentityFile, job.IdentityFile);
    reader.HostKeys(job.TrustedHostKeys);
    return result;
}

// QSettings reports a failed write only as "access error"; the folder and the
// file are checked first so that the usual causes get their own words.
void TSettingsFile::CheckWritable() const {
    const std::string folder = FolderOf(path_);
    // Creating or renaming a file in a folder takes both write and search permission. AT_EACCESS
    // asks for the effective user, the one the later writes are judged by.
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        vcl::RaiseLastIoError();
    // A file marked read-only stops the write here, although replacing it would need only the
    // folder's permission. A missing file or a link is not asked about.
    if (IsRegularFile(path_) && ::faccessat(AT_FDCWD, path_.c_str(), W_OK, AT_EACCESS) != 0)
        vcl::RaiseLastIoError();
}

// What the new file starts from: the present one, so that keys this version
// does not know are kept. QSettings leaves a file it cannot parse alone, and
// would write nothing: a damaged file is set aside and the new one starts
// empty, as it does in place of a link or anything else planted at the name.
QByteArray TSettingsFile::StartingText() const {
    QByteArray bytes;
    std::string problem;
    if (!IsRegularFile(path_) || !ReadWhole(path_, bytes, problem))
        return {};
    const TParsed parsed(bytes);
    // Without a copy nothing is known about the bytes, so the file is not set aside on a guess.
    // The caller parses them again and raises if that copy fails as well.
    if (!parsed.Copied() || !parsed.Damaged())
        return bytes;
    // Gives "cadensend.ini.damaged", in place of an earlier one of that name. A failed rename
    // raises, so that the caller does not go on to replace the only copy of the damaged text.
    if (std::rename(path_.c_str(), (path_ + ".damaged").c_str()) != 0)
        vcl::RaiseLastIoError();
    return {};
}

// QSettings follows a link at the file's name: it writes a private copy,
// which then replaces the file safely.
void TSettingsFile::Write(const TJobSettings& job) const {
    // The folder comes first because CheckWritable tests it, and both come before StartingText,
    // which may already rename the file.
    EnsureFolder(FolderOf(path_));
    CheckWritable();
    TParsed parsed(StartingText());
    // Damage needs no test of its own here: Written raises on any status but NoError.
    if (!parsed.Copied())
        throw vcl::EInOutError(vcl::kIoAccessDenied);
    QSettings& settings = parsed.Settings();
    // Values are set over the present text, not into an empty one, which is what keeps unknown
    // keys and the [Host] section.
    settings.setValue(kLocalDir, Q(job.LocalDir));
    settings.setValue(kLocalFile, Q(job.LocalFile));
    settings.setValue(kServerDir, Q(job.HostDir));
    settings.setValue(kServerFile, Q(job.HostFile));
    settings.setValue(kDirection, job.Download ? "download" : "upload");
    settings.setValue(kInterval, Q(job.Interval));
    settings.setValue(kIntervalUnit, UnitName(job.Unit));
    settings.setValue(kOnlyIfChanged, Flag(job.OnlyIfChanged));
    settings.setValue(kPassiveMode, Flag(job.Passive));
    settings.setValue(kEncryption, EncryptionName(job.Encryption));
    settings.setValue(kRememberPassword, Flag(job.RememberPassword));
    settings.setValue(kAtomicUpload, Flag(job.AtomicUpload));
    settings.setValue(kVerify, VerificationName(job.Verify));
    settings.setValue(kSpeedLimit, QString::number(job.SpeedLimit));
    settings.setValue(kSpeedTime, QString::number(job.SpeedTime));
    // setValue only adds or replaces. Without this removal a host the job no longer trusts would
    // stay in the file and be trusted again at the next Read. The groups below are cleared for the
    // same reason.
    settings.remove(kTrustedGroup);
    settings.beginGroup(kTrustedGroup);
    for (const auto& [host, fingerprint] : job.TrustedFingerprints) {
        if (!fingerprint.empty())
            settings.setValue(Q(host), Q(fingerprint));
    }
    settings.endGroup();
    settings.remove(kTlsOfferedGroup);
    settings.beginGroup(kTlsOfferedGroup);
    // The key carries the fact; "true" is the one word for which Servers takes the key in again.
    for (const std::string& server : job.TlsOffered)
        settings.setValue(Q(server), "true");
    settings.endGroup();
    settings.remove(kLeftOversGroup);
    settings.beginGroup(kLeftOversGroup);
    for (const auto& [server, paths] : job.LeftOvers) {
        QStringList list;
        for (const std::string& path : paths)
            list << Q(path);
        // A server without paths gets no key, matching Paths, which makes no entry for an empty
        // list.
        if (!list.isEmpty())
            settings.setValue(Q(server), list);
    }
    settings.endGroup();
    settings.setValue(kKeepInTray, Flag(job.KeepInTray));
    settings.setValue(kInTrayNoticeGiven, Flag(job.InTrayNoticeGiven));
    // A job that publishes nothing keeps the file as an earlier version wrote it.
    settings.remove(kCameraGroup);
    // One field off its default writes all four: with only Keep set to 5, SettleTime, UTC and
    // AlsoAs are written too, at their defaults.
    if (job.Publishing != TPublishing{}) {
        settings.setValue(kSettleTime, QString::number(job.Publishing.SettleSeconds));
        settings.setValue(kUtc, Flag(job.Publishing.Utc));
        settings.setValue(kKeep, QString::number(job.Publishing.Keep));
        settings.setValue(kAlsoAs, Q(job.Publishing.AlsoAs));
    }
    // An FTP job keeps the file as an earlier version wrote it.
    settings.remove(kProtocol);
    // Both keys go before either is set again, so a job changed back to FTP, or one whose identity
    // file was cleared, leaves no old value behind.
    settings.remove(kIdentityFile);
    if (job.Protocol != TProtocol::Ftp)
        settings.setValue(kProtocol, ProtocolName(job.Protocol));
    if (!job.IdentityFile.empty())
        settings.setValue(kIdentityFile, Q(job.IdentityFile));
    settings.remove(kHostKeysGroup);
    if (!job.TrustedHostKeys.empty()) {
        settings.beginGroup(kHostKeysGroup);
        for (const auto& [host, fingerprint] : job.TrustedHostKeys)
            settings.setValue(Q(host), Q(fingerprint));
        settings.endGroup();
    }
    // Written() is evaluated before the call, so when QSettings fails it raises before anything is
    // put at path_. The mode 0600 stands for reading and writing by the owner alone.
    WriteFileSafelyOrRaise(path_, parsed.Written(), 0600);
}

// On false both outputs keep what the caller had in them.
bool TSettingsFile::ReadHost(std::string& hostName, std::string& userName) const {
    QByteArray bytes;
    std::string problem;
    if (!IsRegularFile(path_) || !ReadWhole(path_, bytes, problem))
        return false;
    TParsed parsed(bytes);
    // Damaged covers a failed copy as well, and here the two need not be told apart. The section
    // is looked for by name because a file made by Write alone has none, and its absence must not
    // pass for an empty host.
    if (parsed.Damaged() || !parsed.Settings().childGroups().contains(kHostGroup))
        return false;
    hostName = S(parsed.Settings().value(kHostName).toString());
    userName = S(parsed.Settings().value(kUserName).toString());
    return true;
}

// Goes through the same steps as Write, in the same order and for the same reasons, but changes
// two keys only. Either method can run first: Write does not touch [Host], and this one leaves the
// job's keys as they are.
void TSettingsFile::WriteHost(const std::string& hostName, const std::string& userName) const {
    EnsureFolder(FolderOf(path_));
    CheckWritable();
    TParsed parsed(StartingText());
    if (!parsed.Copied())
        throw vcl::EInOutError(vcl::kIoAccessDenied);
    parsed.Settings().setValue(kHostName, Q(hostName));
    parsed.Settings().setValue(kUserName, Q(userName));
    WriteFileSafelyOrRaise(path_, parsed.Written(), 0600);
}

std::string DescribeSettingsProblem(const std::string& path, const TSettingsRead& read) {
    // A Problem comes first, since it means that no value of the file was used.
    if (!read.Problem.empty())
        return "The settings file " + path + " cannot be used: " + read.Problem +
               ". The job starts from the defaults.";
    if (read.BadKeys.empty())
        return "";
    std::string keys;
    // The comma goes before each key but the first: "Job/Direction" and "Camera/Keep" give
    // "Job/Direction, Camera/Keep".
    for (const std::string& key : read.BadKeys)
        keys += (keys.empty() ? "" : ", ") + key;
    return "The settings file " + path + " holds values that make no sense (" + keys +
           "). They start from their defaults.";
}
