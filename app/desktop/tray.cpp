/*
 * Keeps the tray's picture of the job current and turns the ends of runs into notices. The job's
 * state comes from JobNews(): a timer and the end of a run both lead to Refresh, which derives
 * state and tooltip, while RunEnded also asks notices_ whether ShowNotice is due. ShowNotice goes
 * by default to Notify, which picks the desktop notifier or the balloon beside the icon. The menu
 * acts through callbacks such as those in JobNews() and TrayWindow, and TakeToTray decides whether
 * a closing window is hidden instead.
 */
#include "tray.h"

#include "desktopnotifier.h"
#include "historywindow.h"
#include "jobnews.h"
#include "trayicons.h"
#include "vcl/Controls.h"
#include "vcl/ErrorBox.h"

#include <QAction>
#include <QCursor>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>

#include <utility>

TTray* Tray = nullptr;
TTrayWindow TrayWindow;
std::function<void()> ShowJobsWindow;

namespace {

// The countdown and the status change by the second; the icon follows
// within half of one.
constexpr int kRefreshMs = 500;

// A job that works again replaces the notice of its failure.
constexpr int kJobStateTopic = 1;

// An unset callback is skipped, because calling an empty std::function throws
// std::bad_function_call.
void Command(const std::function<void()>& command) {
    if (command)
        command();
}

// The last value marks a warning, from which ShowBalloon chooses the kind of icon. The InTray text
// is fixed and ignores what is passed in.
TNoticeText TextOf(TNotice notice, const std::string& text) {
    switch (notice) {
    case TNotice::Failed:
        return {"Cadensend: the transfer failed", vcl::FromStd(text), true};
    case TNotice::NotEncrypted:
        return {"Cadensend: the transfer is not encrypted", vcl::FromStd(text), true};
    case TNotice::InTray:
        return {"Cadensend keeps running in the tray",
                "The window was closed, the program goes on. Click its icon in the tray to open the "
                "window again, or choose Quit in the icon's menu to end it.",
                false};
    case TNotice::WorksAgain:
    case TNotice::None:
        break;
    }
    // Meant for WorksAgain; RunEnded filters out None before it calls ShowNotice.
    return {"Cadensend: the transfer works again", vcl::FromStd(text), false};
}

// Failed and WorksAgain share topic 1, while NotEncrypted and InTray get 0 and so stay apart from
// the job's own notices.
int TopicOf(TNotice notice) {
    return notice == TNotice::Failed || notice == TNotice::WorksAgain ? kJobStateTopic : 0;
}

} // namespace

TTray::TTray(bool trayAvailable, bool onDesktop, QObject* parent) : QObject(parent) {
    setObjectName("Tray");
    if (onDesktop)
        notifier_ = new TDesktopNotifier(QDBusConnection::sessionBus(), this);
    // A default that can be replaced: assigning ShowNotice later redirects the notices of both
    // RunEnded and TakeToTray.
    ShowNotice = [this](TNotice notice, const std::string& text) { Notify(notice, text); };
    // Must come before CreateIcon, which hands Menu to the icon. TakeToTray reads KeepInTray even
    // when there is no icon.
    CreateMenu();
    if (trayAvailable)
        CreateIcon();
    // The destructor does not undo this registration, so the guarded pointer turns the callback
    // into a no-op once the tray has gone.
    JobNews().OnRunEnded([tray = QPointer<TTray>(this)](const TRunRecord& record) {
        if (tray)
            tray->RunEnded(record);
    });
    Refresh();
}

// Menu has no parent and must be deleted by hand. The icon goes first, while the menu it refers to
// still exists.
TTray::~TTray() {
    delete icon_;
    delete Menu;
}

void TTray::CreateMenu() {
    Menu = new QMenu;
    Menu->setObjectName("TrayMenu");
    ShowAction = Menu->addAction("Show");
    QObject::connect(ShowAction, &QAction::triggered, this, [this] { ShowMainWindow(ShowAction); });
    TransferNowAction = Menu->addAction("Transfer now");
    QObject::connect(TransferNowAction, &QAction::triggered, this, [] { Command(JobNews().TransferNow); });
    StartAction = Menu->addAction("Start");
    QObject::connect(StartAction, &QAction::triggered, this, [] { Command(JobNews().Start); });
    StopAction = Menu->addAction("Stop");
    QObject::connect(StopAction, &QAction::triggered, this, [] { Command(JobNews().Stop); });
    HistoryAction = Menu->addAction("History...");
    QObject::connect(HistoryAction, &QAction::triggered, this, [] { HistoryWindow->ShowHistory(); });
    JobsAction = Menu->addAction("Jobs");
    QObject::connect(JobsAction, &QAction::triggered, this, [] { Command(ShowJobsWindow); });
    Menu->addSeparator();
    KeepInTray = Menu->addAction("Keep running in the tray when the window is closed");
    KeepInTray->setCheckable(true);
    KeepInTray->setChecked(false);
    Menu->addSeparator();
    QuitAction = Menu->addAction("Quit");
    QObject::connect(QuitAction, &QAction::triggered, this, [this] { Quit(); });
}

void TTray::CreateIcon() {
    icon_ = new QSystemTrayIcon(this);
    icon_->setContextMenu(Menu);
    // state_ is still Idle here; the Refresh that ends the constructor changes the icon if the job
    // stands otherwise.
    icon_->setIcon(TrayIcon(state_));
    QObject::connect(icon_, &QSystemTrayIcon::activated, this,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                             ShowMainWindow(icon_);
                     });
    // The timer exists only together with the icon. Without one, the constructor and RunEnded
    // still call Refresh.
    poll_ = new QTimer(this);
    poll_->setInterval(kRefreshMs);
    QObject::connect(poll_, &QTimer::timeout, this, [this] { Refresh(); });
    poll_->start();
    icon_->show();
}

void TTray::ShowMainWindow(QObject* sender) {
    const QPoint at = QCursor::pos();
    vcl::RunHandler([&] {
        if (TrayWindow.Show)
            TrayWindow.Show(sender, at.x(), at.y());
    });
}

// The main window's close asks about a running job as it always does; an
// answer of "No" keeps everything as it was.
void TTray::Quit() {
    // Makes TakeToTray return false while Close runs; otherwise Quit would just hide the window
    // when KeepInTray is checked. It is cleared afterwards so that a refused close leaves hiding
    // to the tray in force.
    quitting_ = true;
    Command(TrayWindow.Close);
    quitting_ = false;
}

bool TTray::TakeToTray() {
    if (quitting_ || !HideToTrayOnClose(KeepInTray->isChecked(), icon_ != nullptr))
        return false;
    // The program ends by the main window's close alone; a secondary window
    // closed while the main one is hidden must not end it.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    Command(TrayWindow.Hide);
    // exchange sets the flag and yields its old value, so the notice is given once. The flag is
    // already true when OnInTrayNoticeGiven runs, so a handler that saves it reads the new value.
    if (!std::exchange(inTrayNoticeGiven_, true)) {
        if (ShowNotice)
            ShowNotice(TNotice::InTray, "");
        Command(OnInTrayNoticeGiven);
    }
    return true;
}

// Compares with the stored state and tooltip first, so that a tick every 500 ms touches the icon
// only on a change. Both are stored even without an icon, for State() and ToolTip().
void TTray::Refresh() {
    const TJobState job = JobNews().Now();
    const TTrayState state = TrayStateOf(job.RunInProgress, job.Scheduled, job.LastRunFailed);
    QString tip = "Cadensend: " + vcl::FromStd(TrayStateText(state));
    const QString status = vcl::FromStd(job.Status);
    if (!status.isEmpty())
        tip += "\n" + status;
    if (icon_ != nullptr && state != state_)
        icon_->setIcon(TrayIcon(state));
    if (icon_ != nullptr && tip != toolTip_)
        icon_->setToolTip(tip);
    state_ = state;
    toolTip_ = tip;
}

void TTray::RunEnded(const TRunRecord& record) {
    const TJobState job = JobNews().Now();
    // After is told of the run whether or not a notice follows, because it keeps track of the
    // streak of failures.
    const TNotice notice = notices_.After(record.Result, job.Scheduled);
    if (notice != TNotice::None && ShowNotice)
        ShowNotice(notice, record.Text);
    // The order of the conditions matters: FirstInPlainText is asked about a host only after a
    // successful run in plain text.
    if (record.Result == TRunResult::Ok && job.LastRunInPlainText && notices_.FirstInPlainText(record.Host) &&
        ShowNotice)
        ShowNotice(TNotice::NotEncrypted, record.Text);
    Refresh();
}

void TTray::Notify(TNotice notice, const std::string& text) {
    const TNoticeText shown = TextOf(notice, text);
    if (notifier_ == nullptr) {
        ShowBalloon(shown);
        return;
    }
    // The callback is the fallback to the balloon. It can outlive the tray, hence the guarded
    // pointer and its own copy of the text.
    notifier_->Show(shown, TopicOf(notice), [tray = QPointer<TTray>(this), shown] {
        if (tray)
            tray->ShowBalloon(shown);
    });
}

// Without an icon there is nothing to attach the balloon to, and the notice is dropped.
void TTray::ShowBalloon(const TNoticeText& text) {
    if (icon_ != nullptr)
        icon_->showMessage(text.Summary, text.Body,
                           text.Warning ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information);
}
