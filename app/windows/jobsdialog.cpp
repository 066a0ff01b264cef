/*
 * Shows the jobs in a table with their last run and the state of their service, and opens, saves,
 * starts and stops them from there. Reload fills the rows at once and asks the service manager for
 * the states, which arrive later through a callback; asked_ tells a current answer from a stale
 * one, and answer_ together with the selection decides whether the service buttons work. Starting
 * or stopping a service ends in another Reload, whether it succeeded or not. Saving settles the
 * name, a replacement and the password question before it writes the job's file, and turns to the
 * keyring after that.
 */
#include "jobsdialog.h"

#include "historyline.h"
#include "hostfile.h"
#include "hosttiedot.h"
#include "jobhistories.h"
#include "jobname.h"
#include "jobwindows.h"
#include "keyring.h"
#include "servicemanager.h"
#include "settingsfile.h"
#include "unitstates.h"
#include "vcl/Controls.h"
#include "vcl/IoError.h"
#include "vcl/MessageBox.h"

#include <QAction>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeySequence>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <sys/stat.h>

TJobsDialog* JobsDialog = nullptr;

namespace {

// The values are column numbers and follow the order of the header labels in the constructor;
// cColumns stays last, as it gives the table its number of columns.
enum TColumn { cJob, cLastRun, cResult, cService, cText, cColumns };

// The flags leave out ItemIsEditable, so the cell is read-only by itself. The table takes
// ownership once the item is set into it.
QTableWidgetItem* Cell(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

bool Exists(const std::string& path) {
    struct stat status {};
    // lstat does not follow links, so a symbolic link whose target is gone still counts as
    // existing and is not replaced without a question.
    return ::lstat(path.c_str(), &status) == 0;
}

std::optional<std::string> AskNameInBox(QWidget* parent) {
    bool ok = false;
    const QString name = QInputDialog::getText(parent, "Save as job",
                                               "The name of the new job:", QLineEdit::Normal, QString(), &ok);
    // Cancel gives no name at all. An empty name confirmed with OK is passed on, and
    // SaveAsJobNamed has the word on it.
    if (!ok)
        return std::nullopt;
    return vcl::ToStd(name.trimmed());
}

} // namespace

TJobsDialog::TJobsDialog(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName("JobsDialog");
    setWindowTitle("Jobs");
    resize(800, 300);
    Program = QCoreApplication::applicationFilePath();
    AskJobName = [this] { return AskNameInBox(this); };
    Summary = new QLabel(this);
    Table = new QTableWidget(0, cColumns, this);
    Table->setHorizontalHeaderLabels({"Job", "Last run", "Result", "Service", "Text"});
    Table->verticalHeader()->setVisible(false);
    Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    Table->setSelectionMode(QAbstractItemView::SingleSelection);
    Table->horizontalHeader()->setStretchLastSection(true);
    Table->setWordWrap(false);
    OpenButton = new QPushButton("&Open", this);
    SaveAsButton = new QPushButton("Save as job...", this);
    StartButton = new QPushButton("Start service", this);
    StopButton = new QPushButton("Stop service", this);
    CloseButton = new QPushButton("Close", this);
    manager_ = new TServiceManager(QDBusConnection::sessionBus(), this);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(OpenButton);
    buttons->addWidget(SaveAsButton);
    buttons->addWidget(StartButton);
    buttons->addWidget(StopButton);
    buttons->addStretch();
    buttons->addWidget(CloseButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Summary);
    layout->addWidget(Table);
    layout->addLayout(buttons);

    QObject::connect(OpenButton, &QPushButton::clicked, this, [this] {
        const std::string job = SelectedJob();
        if (!job.empty())
            OpenJob(job);
    });
    // Takes the job from the row that was clicked and does not depend on the selection.
    QObject::connect(Table, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        if (QTableWidgetItem* item = Table->item(row, cJob))
            OpenJob(vcl::ToStd(item->text()));
    });
    QObject::connect(Table, &QTableWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
    QObject::connect(StartButton, &QPushButton::clicked, this, [this] { StartService(); });
    QObject::connect(StopButton, &QPushButton::clicked, this, [this] { StopService(); });
    QObject::connect(SaveAsButton, &QPushButton::clicked, this, [this] { SaveAsJob(); });
    QObject::connect(CloseButton, &QPushButton::clicked, this, &QWidget::close);
    // The action has to be added to the window for its shortcuts to work; it appears in no menu or
    // button. Closing merely hides the window, which is not set to delete itself, so ShowJobs can
    // show the same one again.
    auto* closeWindow = new QAction(this);
    closeWindow->setShortcuts({QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)});
    QObject::connect(closeWindow, &QAction::triggered, this, &QWidget::close);
    addAction(closeWindow);
}

void TJobsDialog::OfferIn(QWidget* area) {
    auto* open = new QAction("Jobs", this);
    QObject::connect(open, &QAction::triggered, this, [this] { ShowJobs(); });
    area->addAction(open);
    // With this policy Qt builds the context menu from the area's own actions, so others added to
    // the area appear beside this one.
    area->setContextMenuPolicy(Qt::ActionsContextMenu);
}

void TJobsDialog::ShowJobs() {
    Reload();
    show();
    raise();
    activateWindow();
}

void TJobsDialog::Reload() {
    const TFileLocations program = ProgramFileLocations(FileLocations());
    const std::vector<std::string> jobs = JobNames(program);
    // Read before the rows go, since emptying the table drops the selection. It is found again by
    // name, not by row: a new job may have moved it down. If the job is gone, nothing is selected.
    const std::string selected = SelectedJob();
    // Going through zero discards the old cells; setting the new count alone would keep those of
    // the rows that remain.
    Table->setRowCount(0);
    Table->setRowCount(static_cast<int>(jobs.size()));
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        AddRow(static_cast<int>(i), jobs[i], QString::fromUtf8(kAsking));
        if (jobs[i] == selected)
            Table->selectRow(static_cast<int>(i));
    }
    Table->resizeColumnsToContents();
    // Clears answer_, so the UpdateButtons below greys the service buttons until the manager has
    // answered for this list.
    AskUnitStates(jobs);
    UpdateButtons();
    const QString folder = vcl::FromStd(JobsFolder(program));
    Summary->setText(jobs.empty()
                         ? "No jobs in " + folder + " yet. \"Save as job...\" makes one of the present job."
                         : "The jobs in " + folder + ".");
}

// The window stays live while the manager answers, however slowly; a
// reload before the answer asks again and the older answer is dropped.
void TJobsDialog::AskUnitStates(const std::vector<std::string>& jobs) {
    // Numbers the question. If a first reload asks as 1 and a second as 2 before the answer comes,
    // the answer to 1 finds asked_ at 2 and is dropped. The number rises for an empty list too, so
    // a late answer about the former jobs is ignored.
    const unsigned asked = ++asked_;
    answer_.reset();
    if (jobs.empty())
        return;
    std::vector<std::string> units;
    for (const std::string& job : jobs)
        units.push_back(JobUnitName(job));
    // The callback keeps its own copy of the jobs, because the caller's list is gone by the time a
    // later answer arrives.
    manager_->UnitStates(
        units, UnitStateTimeoutMs,
        [this, asked, jobs](TServiceManager::TAnswer answer, const std::vector<std::string>& states) {
            if (asked != asked_)
                return;
            answer_ = answer;
            ShowUnitStates(jobs, states);
            UpdateButtons();
        });
}

void TJobsDialog::ShowUnitStates(const std::vector<std::string>& jobs,
                                 const std::vector<std::string>& states) {
    // Expects states to hold an entry for each job, in the order of jobs. A row gets its state
    // when it still shows the job that was asked about.
    for (int row = 0; row < Table->rowCount() && row < static_cast<int>(jobs.size()); ++row) {
        const QTableWidgetItem* job = Table->item(row, cJob);
        if (job != nullptr && vcl::ToStd(job->text()) == jobs[row])
            Table->item(row, cService)->setText(vcl::FromStd(states[row]));
    }
    Table->resizeColumnToContents(cService);
}

void TJobsDialog::AddRow(int row, const std::string& job, const QString& service) {
    // No record means the job has not run; the row then gets "never" and "-" and the function ends
    // early.
    const std::optional<TRunRecord> last = LastRunOf(ProgramFileLocations(FileLocations()), job);
    Table->setItem(row, cJob, Cell(vcl::FromStd(job)));
    Table->setItem(row, cService, Cell(service));
    if (!last) {
        Table->setItem(row, cLastRun, Cell("never"));
        Table->setItem(row, cResult, Cell("-"));
        Table->setItem(row, cText, Cell(""));
        return;
    }
    // The start is in seconds since 1970 and is shown in local time: 86400 reads 1970-01-02
    // 00:00:00 where the local time is UTC.
    Table->setItem(row, cLastRun,
                   Cell(QDateTime::fromSecsSinceEpoch(last->Start).toString("yyyy-MM-dd HH:mm:ss")));
    Table->setItem(row, cResult, Cell(RunResultName(last->Result)));
    QTableWidgetItem* text = Cell(vcl::FromStd(last->Text));
    // Word wrap is off, so a long text is cut at the column's edge; the tooltip shows it whole.
    text->setToolTip(text->text());
    Table->setItem(row, cText, text);
}

void TJobsDialog::UpdateButtons() {
    const bool selected = !SelectedJob().empty();
    OpenButton->setEnabled(selected);
    // While the manager has not answered, answer_ is empty and equals none of the values: the
    // buttons are grey, and the empty tooltip removes an earlier explanation.
    const bool answers = answer_ == TServiceManager::TAnswer::Answered;
    const QString why = answer_ == TServiceManager::TAnswer::NoManager  ? QString(kNoManager)
                        : answer_ == TServiceManager::TAnswer::TimedOut ? QString(kManagerSilent)
                                                                        : QString();
    for (QPushButton* button : {StartButton, StopButton}) {
        button->setEnabled(selected && answers);
        button->setToolTip(why);
    }
}

void TJobsDialog::UseServiceManager(const QDBusConnection& bus) {
    delete manager_;
    manager_ = new TServiceManager(bus, this);
}

void TJobsDialog::StartService() {
    ControlService(true);
}

void TJobsDialog::StopService() {
    ControlService(false);
}

void TJobsDialog::ControlService(bool start) {
    const std::string job = SelectedJob();
    // Repeats the condition that greys the buttons, because StartService and StopService are
    // public and can be called without them.
    if (job.empty() || answer_ != TServiceManager::TAnswer::Answered)
        return;
    const std::string unit = JobUnitName(job);
    // Takes the unit's name by value, as the manager's reply may come after this function has
    // returned and the selection has changed.
    auto done = [this, unit, start](bool ok, const std::string& error) {
        if (!ok)
            vcl::ShowErrorMessage("The service " + unit + " could not be " + (start ? "started" : "stopped") +
                                  ": " + error);
        // Runs after a refusal as well, so the table shows the state the service is really in and
        // not the one asked for.
        Reload();
    };
    if (start)
        manager_->StartUnit(unit, done);
    else
        manager_->StopUnit(unit, done);
}

std::string TJobsDialog::SelectedJob() const {
    // Whole rows are selected, so the list holds the row's five cells; the one in the job column
    // carries the name. Single selection means there is at most one such cell.
    const QList<QTableWidgetItem*> items = Table->selectedItems();
    for (const QTableWidgetItem* item : items)
        if (item->column() == cJob)
            return vcl::ToStd(item->text());
    return "";
}

bool TJobsDialog::OpenJob(const std::string& job) {
    // Something that is no job name is turned down without a box, unlike a program that fails to
    // start.
    if (!IsJobName(job))
        return false;
    // The arguments go as a list and through no shell, so the name needs no quoting. True means
    // that the program was started; what becomes of the job there is not seen here.
    if (QProcess::startDetached(Program, {"--job", vcl::FromStd(job)}))
        return true;
    vcl::ShowErrorMessage("The job " + job + " could not be opened: " + vcl::ToStd(Program) +
                          " could not be started.");
    return false;
}

void TJobsDialog::SaveAsJob() {
    // AskJobName is public and may have been set to nothing; calling an empty std::function
    // throws.
    if (!AskJobName)
        return;
    const std::optional<std::string> job = AskJobName();
    if (job && SaveAsJobNamed(*job))
        Reload();
}

bool TJobsDialog::SaveAsJobNamed(const std::string& job) {
    // The check comes first because the name becomes part of a path below: "daily" is saved as
    // daily.ini in the jobs folder.
    if (!IsJobName(job)) {
        vcl::ShowErrorMessage("\"" + job + "\" cannot be the name of a job: " + JobNameRule() + ".");
        return false;
    }
    const std::string path = JobsFolder(ProgramFileLocations(FileLocations())) + job + ".ini";
    // The question is asked before anything is written, so a "no" leaves the existing job as it
    // was.
    if (Exists(path) && !vcl::AskYesNo("The job " + job + " exists. Replace it with the present job?"))
        return false;
    TJobSettings settings = JobFromWindows(TSettingsFile(SettingsFilePath()).Read().Job);
    // The temporary files left on a server are the present job's to delete.
    settings.LeftOvers.clear();
    std::string host;
    std::string user;
    // Host and user come from the host file, which Ok in the host dialog writes. Names typed there
    // but not yet confirmed do not get into the new job.
    ReadHostFile(host, user);
    const std::string password = vcl::ToStd(Form2->Password->text());
    // The order of the conditions spares a pointless question: the user is asked when there is a
    // password and the keyring gives no reason for being unavailable.
    const bool keep = !password.empty() && keyring::Unavailable().empty() &&
                      vcl::AskYesNo("Keep the password of " + user + "@" + host +
                                    " in the keyring for the job " + job + "?");
    // The new job follows the answer just given, whatever the present job has for this option. It
    // must be set before the settings are written.
    settings.RememberPassword = keep;
    try {
        const TSettingsFile file(path);
        file.Write(settings);
        file.WriteHost(host, user);
    } catch (const vcl::EInOutError& error) {
        vcl::ShowErrorMessage("The job " + job + " could not be saved in " + path + ": " + error.what());
        // Leaves before the password is stored, so a job that could not be saved gets no keyring
        // entry.
        return false;
    }
    if (keep)
        StorePassword(job, host, user, password);
    else
        vcl::ShowMessage("The job " + job + " is saved in " + path +
                         ". Its password is not kept: give it to the job with --password-file, or "
                         "open the job and keep it in the keyring there.");
    return true;
}

void TJobsDialog::StorePassword(const std::string& job, const std::string& host, const std::string& user,
                                const std::string& password) {
    // The job counts as saved whatever the keyring says: SaveAsJobNamed returns true either way,
    // and a failure here is told in a box. The name is captured by value so that the callback can
    // outlive this call.
    keyring::StoreJobPassword(this, job, host, user, password, [job](bool ok, const std::string& error) {
        if (!ok)
            vcl::ShowErrorMessage("The password of the job " + job +
                                  " could not be kept in the keyring: " + error);
    });
}
