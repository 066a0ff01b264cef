// The tray icon: the program's state in its icon and tooltip, a menu with
// the main window's actions, the choice to keep running in the tray when
// the main window is closed, and a desktop notification when a scheduled
// job starts failing, when it works again, when it first goes to a host
// in plain text because the server refused TLS, and the first time the
// window goes to the tray. The menu and its actions exist whether or not the
// desktop offers a tray; the notifications go to the desktop's notification
// service, or beside the icon where there is none.
#pragma once

#include "failurenotices.h"
#include "runrecord.h"
#include "trayrules.h"

#include <QObject>
#include <QString>

#include <functional>
#include <string>

class QAction;
class TDesktopNotifier;
struct TNoticeText;
class QMenu;
class QSystemTrayIcon;
class QTimer;

// What the tray asks of the main window; the window fills it when it is made
// and empties it when it goes.
struct TTrayWindow {
    std::function<void(QObject* sender, int x, int y)> Show;
    std::function<void()> Hide;
    std::function<void()> Close;
};

extern TTrayWindow TrayWindow;

// Opens the "Jobs" window, which lives above this room; its maker fills it.
extern std::function<void()> ShowJobsWindow;

class TTray : public QObject {
public:
    // Without a tray on the desktop no icon is made; off a desktop (a run
    // without a display) no notification goes to the session bus.
    explicit TTray(bool trayAvailable, bool onDesktop = false, QObject* parent = nullptr);
    ~TTray() override;

    // The closing main window is hidden instead when the user chose so and
    // the icon is there to bring it back; true then. The first time ever,
    // a notice says where the program went.
    bool TakeToTray();

    // Whether that notice has been given; kept with the job.
    bool InTrayNoticeGiven() const { return inTrayNoticeGiven_; }
    void SetInTrayNoticeGiven(bool given) { inTrayNoticeGiven_ = given; }
    std::function<void()> OnInTrayNoticeGiven;

    // The icon and its tooltip as the job's state is now.
    void Refresh();

    TTrayState State() const { return state_; }
    const QString& ToolTip() const { return toolTip_; }
    bool IconShown() const { return icon_ != nullptr; }

    // Shows a desktop notification; a test records them.
    std::function<void(TNotice notice, const std::string& text)> ShowNotice;

    QMenu* Menu;
    QAction* ShowAction;
    QAction* TransferNowAction;
    QAction* StartAction;
    QAction* StopAction;
    QAction* HistoryAction;
    QAction* JobsAction;
    QAction* KeepInTray;
    QAction* QuitAction;

private:
    void CreateMenu();
    void CreateIcon();
    void ShowMainWindow(QObject* sender);
    void Quit();
    void RunEnded(const TRunRecord& record);
    void Notify(TNotice notice, const std::string& text);
    void ShowBalloon(const TNoticeText& text);

    QSystemTrayIcon* icon_ = nullptr;
    TDesktopNotifier* notifier_ = nullptr;
    QTimer* poll_ = nullptr;
    TFailureNotices notices_;
    TTrayState state_ = TTrayState::Idle;
    QString toolTip_;
    bool quitting_ = false;
    bool inTrayNoticeGiven_ = false;
};

extern TTray* Tray;
