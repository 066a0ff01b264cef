#include "tray.h"

#include "historywindow.h"
#include "jobnews.h"
#include "trayicons.h"
#include "vcl/Controls.h"
#include "vcl/ErrorBox.h"

#include <QAction>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>

TTray* Tray = nullptr;
TTrayWindow TrayWindow;

namespace {

// The countdown and the status change by the second; the icon follows
// within half of one.
constexpr int kRefreshMs = 500;

void Command(const std::function<void()>& command) {
    if (command)
        command();
}

} // namespace

TTray::TTray(bool trayAvailable, QObject* parent) : QObject(parent) {
    setObjectName("Tray");
    ShowNotice = [this](TNotice notice, const std::string& text) { NotifyThroughIcon(notice, text); };
    CreateMenu();
    if (trayAvailable)
        CreateIcon();
    JobNews().OnRunEnded([tray = QPointer<TTray>(this)](const TRunRecord& record) {
        if (tray)
            tray->RunEnded(record);
    });
    Refresh();
}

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
    icon_->setIcon(TrayIcon(state_));
    QObject::connect(icon_, &QSystemTrayIcon::activated, this,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                             ShowMainWindow(icon_);
                     });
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
    quitting_ = true;
    Command(TrayWindow.Close);
    quitting_ = false;
}

bool TTray::TakeToTray() {
    if (quitting_ || !HideToTrayOnClose(KeepInTray->isChecked(), JobNews().Now().Scheduled, icon_ != nullptr))
        return false;
    // The program ends by the main window's close alone; a secondary window
    // closed while the main one is hidden must not end it.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    Command(TrayWindow.Hide);
    return true;
}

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
    const TNotice notice = notices_.After(record.Result, job.Scheduled);
    if (notice != TNotice::None && ShowNotice)
        ShowNotice(notice, record.Text);
    if (record.Result == TRunResult::Ok && job.LastRunInPlainText && notices_.FirstInPlainText(record.Host) &&
        ShowNotice)
        ShowNotice(TNotice::NotEncrypted, record.Text);
    Refresh();
}

void TTray::NotifyThroughIcon(TNotice notice, const std::string& text) {
    if (icon_ == nullptr)
        return;
    if (notice == TNotice::Failed)
        icon_->showMessage("Cadensend: the transfer failed", vcl::FromStd(text), QSystemTrayIcon::Warning);
    else if (notice == TNotice::NotEncrypted)
        icon_->showMessage("Cadensend: the transfer is not encrypted", vcl::FromStd(text),
                           QSystemTrayIcon::Warning);
    else
        icon_->showMessage("Cadensend: the transfer works again", vcl::FromStd(text),
                           QSystemTrayIcon::Information);
}
