// The job kept between runs: read into the windows at start, written to the
// settings file soon after the user changes it (and at the latest when the
// program ends), and the password filled in from the keyring when the user
// chose to keep it there.
#pragma once

#include "joboverrides.h"
#include "jobsettings.h"
#include "keptjob.h"
#include "settingsfile.h"

#include <QObject>

#include <string>

class TRememberedJob : public QObject {
public:
    explicit TRememberedJob(std::string settingsPath, QObject* parent = nullptr);

    // Fields that the windows show in place of the remembered ones for this
    // run only; writes keep the remembered values of these fields. Before Load.
    void ReplaceForThisRun(const TJobOverrides& overrides) { overrides_ = overrides; }

    // Puts the remembered job into the windows, sets up the keyring's check
    // box and watches the controls. A file that cannot be used as it is is
    // reported once, in a box that comes once the event loop runs.
    void Load();
    // Writes the job when the windows show another one than the file holds.
    // The first failure of a run is reported in a box.
    void Save();
    // The last write, reported on standard error when it fails, and the
    // keyring's answers waited for, so that a password stored just before
    // the end is kept.
    void Finish();

    const std::string& SettingsPath() const { return remembered_.Path(); }

private:
    void Watch();
    void Changed();
    void SetUpKeyring(const TJobSettings& job, const TJobSettings& shown);
    void FillPasswordFromKeyring();
    void FillPassphraseFromKeyring(const TJobSettings& job);
    void HostSaved();
    bool Write(std::string& failure);

    TKeptJob remembered_;
    TJobOverrides overrides_;
    bool applying_ = false;
    bool saveScheduled_ = false;
    bool saveFailureReported_ = false;
    // The host and user whose password may be in the keyring: the box was
    // ticked for them at the start or at an "&Ok" since. Only that entry is
    // ever forgotten, so that a user who never chose the keyring is never
    // asked, and it is forgotten once another host or user replaces it.
    struct TKeyringEntry {
        std::string Host;
        std::string User;
        bool operator==(const TKeyringEntry&) const = default;
    };
    void Forget(const TKeyringEntry& entry);
    TKeyringEntry kept_;
};
