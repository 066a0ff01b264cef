// The "Jobs" window: the jobs kept as files of their own with the last run
// of each and the state of its service. It opens a job in a Cadensend of its
// own, saves the present job as a new one, and starts or stops a job's
// service where a user service manager runs. Opened from the tray menu and
// from the context menu of the main window's status area.
#pragma once

#include "servicemanager.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QTableWidget;

class TJobsDialog : public QWidget {
public:
    explicit TJobsDialog(QWidget* parent = nullptr);

    // Offers itself in the context menu of the given area.
    void OfferIn(QWidget* area);

    // Reads the jobs again, then shows and activates the window.
    void ShowJobs();
    void Reload();

    // The selected job; empty when none is.
    std::string SelectedJob() const;

    // Starts "PROGRAM --job NAME" apart from this one, which a job already
    // open brings to the front. False, after a box saying so, when it cannot
    // be started.
    bool OpenJob(const std::string& job);

    // Asks a name and saves the present job under it: "Save as job...".
    void SaveAsJob();
    // Saves the present job, its host and user included, as the job NAME;
    // a name that is no job name is refused, and an existing job is replaced
    // only when the user agrees. The password goes to the new job's keyring
    // entry when the user agrees, else a box says how the job gets it.
    bool SaveAsJobNamed(const std::string& job);

    // The bus whose user service manager starts and stops the services; the
    // session bus by default. Read again at the next Reload.
    void UseServiceManager(const QDBusConnection& bus);
    // Asks the manager to start or stop the selected job's unit
    // (unitstates.h); a refusal is told in a box, and the list read again.
    void StartService();
    void StopService();

    // Where the buttons are greyed because no user service manager answers.
    static constexpr const char* kNoManager =
        "There is no user service manager (systemd --user) in this session to start or stop a job's "
        "service with.";
    static constexpr const char* kManagerSilent =
        "The user service manager (systemd --user) did not answer: its services cannot be started or "
        "stopped from here now.";
    // What the service column shows until the manager has said (UTF-8).
    static constexpr const char* kAsking = "\u2026";

    // How long the manager has to tell the services' states.
    int UnitStateTimeoutMs = 5000;

    // The program a job is opened with; this one's executable by default.
    QString Program;
    // Asks the name of a new job; none when the user cancels.
    std::function<std::optional<std::string>()> AskJobName;

    QLabel* Summary;
    QTableWidget* Table;
    QPushButton* OpenButton;
    QPushButton* SaveAsButton;
    QPushButton* StartButton;
    QPushButton* StopButton;
    QPushButton* CloseButton;

private:
    void UpdateButtons();
    void AskUnitStates(const std::vector<std::string>& jobs);
    void ShowUnitStates(const std::vector<std::string>& jobs, const std::vector<std::string>& states);
    void ControlService(bool start);
    void AddRow(int row, const std::string& job, const QString& service);
    void StorePassword(const std::string& job, const std::string& host, const std::string& user,
                       const std::string& password);

    TServiceManager* manager_ = nullptr;
    // None while the manager has not said yet.
    std::optional<TServiceManager::TAnswer> answer_;
    // Each reading of the states; the answer to an earlier one is stale.
    unsigned asked_ = 0;
};

extern TJobsDialog* JobsDialog;
