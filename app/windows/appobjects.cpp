#include "appobjects.h"

#include "datamodule.h"
#include "helppisivu_formi.h"
#include "historywindow.h"
#include "hosttiedot.h"
#include "jobsdialog.h"
#include "paasivu.h"
#include "tray.h"

#include <QGuiApplication>
#include <QSystemTrayIcon>

namespace {

// A run without a display (Qt's offscreen or minimal platform) may still find
// a tray or a notification service on the session bus; an icon there would
// open windows no one sees, and its notices are the journal's.
bool OnDesktop() {
    const QString platform = QGuiApplication::platformName();
    return platform != "offscreen" && platform != "minimal";
}

} // namespace

void CreateApplicationObjects() {
    Form1 = new TForm1;
    Form2 = new TForm2(Form1);
    Data = new TData;
    Form1->ConnectData(*Data);
    HelppiSivu = new THelppiSivu;
    HistoryWindow = new THistoryWindow;
    HistoryWindow->OfferIn(Form1->Panel3);
    JobsDialog = new TJobsDialog;
    JobsDialog->OfferIn(Form1->Panel3);
    Tray = new TTray(OnDesktop() && QSystemTrayIcon::isSystemTrayAvailable(), OnDesktop());
    ShowJobsWindow = [] { JobsDialog->ShowJobs(); };
}

void DestroyApplicationObjects() {
    delete Tray;
    Tray = nullptr;
    ShowJobsWindow = {};
    delete JobsDialog;
    JobsDialog = nullptr;
    delete HistoryWindow;
    HistoryWindow = nullptr;
    delete HelppiSivu;
    HelppiSivu = nullptr;
    delete Data;
    Data = nullptr;
    delete Form2;
    Form2 = nullptr;
    delete Form1;
    Form1 = nullptr;
}
