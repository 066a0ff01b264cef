// Renders each window of the program offscreen into PNG files:
//   render-windows OUTPUT_DIR
// writes main-window.png, host-information.png, help-window.png,
// history-window.png and tray-icons.png. The help window shows the built-in
// help text, and the history window a few made-up runs, both written to a
// temporary directory.
#include "appobjects.h"
#include "helppisivu_formi.h"
#include "historylog.h"
#include "historywindow.h"
#include "hosttiedot.h"
#include "paasivu.h"
#include "trayicons.h"
#include "vcl/Application.h"
#include "vcl/ExeDirectory.h"

#include <QDir>
#include <QPainter>
#include <QPixmap>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

// Pending events are processed between show and grab so that layout and painting triggered by
// showing the window are handled before the picture is taken. The result is false when the PNG
// cannot be saved, and the window stays shown.
bool Render(QWidget* window, const QString& path) {
    window->show();
    QCoreApplication::processEvents();
    const bool saved = window->grab().save(path, "PNG");
    std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
    return saved;
}

// Appends five runs whose start values lie 600 apart, covering the Ok, Failed and Abandoned
// results. The figures fit the texts: the run that waited 15 seconds lasts 15020 ms with 0 bytes,
// and the abandoned one has a partial 20480.
void WriteSampleHistory() {
    const THistoryLog log(HistoryFilePath());
    const struct {
        std::int64_t start;
        TRunResult result;
        std::int64_t bytes;
        std::int64_t ms;
        const char* text;
    } runs[] = {
        {1740834000, TRunResult::Ok, 48211, 412, "Upload completed."},
        {1740834600, TRunResult::Failed, 0, 15020,
         "Connection failed: no answer from the server within 15 seconds. Upload aborted."},
        {1740835200, TRunResult::Failed, 0, 180, "Upload failed: 553 Could not create file."},
        {1740835800, TRunResult::Ok, 48377, 398, "Upload completed."},
        {1740836400, TRunResult::Abandoned, 20480, 2210, "Timer stopped. Upload abandoned."},
    };
    for (const auto& run : runs) {
        TRunRecord record;
        record.Start = run.start;
        record.Host = "ftp.example.org";
        record.LocalFile = "/home/anna/cam/cam.jpg";
        record.ServerFile = "www/cam/live.jpg";
        record.Bytes = run.bytes;
        record.DurationMs = run.ms;
        record.Result = run.result;
        record.Text = run.text;
        std::string problem;
        log.Append(record, problem);
    }
}

// Draws one 72-pixel cell per state, the 64-pixel icon with a 4-pixel margin and the 16-pixel one
// over its lower left corner. For i = 2 both start at x = 148, the small one covering y 52 to 67.
bool RenderTrayIcons(const QString& path) {
    const TTrayState states[] = {TTrayState::Idle, TTrayState::Scheduled, TTrayState::Transferring,
                                 TTrayState::LastRunFailed};
    // The 4 here and in the loop must match the number of entries in states.
    QPixmap strip(4 * 72, 72);
    strip.fill(Qt::white);
    QPainter painter(&strip);
    for (int i = 0; i < 4; ++i) {
        painter.drawPixmap(i * 72 + 4, 4, TrayIcon(states[i]).pixmap(64, 64));
        painter.drawPixmap(i * 72 + 4, 52, TrayIcon(states[i]).pixmap(16, 16));
    }
    // Painting has to be finished before the pixmap is saved.
    painter.end();
    const bool saved = strip.save(path, "PNG");
    std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
    return saved;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    // Qt picks its platform when the application object is constructed, so this comes first. The
    // final 0 keeps a value already set by the caller.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    vcl::TApplication application(argc, argv);
    QTemporaryDir files;
    // Set before the objects are created, so that they already see the temporary directory as the
    // program's own.
    vcl::SetExeDirectory(files.path().toStdString());
    CreateApplicationObjects();

    const QDir out(QString::fromLocal8Bit(argv[1]));
    bool ok = Render(Form1, out.filePath("main-window.png"));
    // Render stands left of && so that an earlier failure does not skip the remaining images.
    ok = Render(Form2, out.filePath("host-information.png")) && ok;
    HelppiSivu->FormActivate(HelppiSivu);
    ok = Render(HelppiSivu, out.filePath("help-window.png")) && ok;
    WriteSampleHistory();
    // Reloaded after the sample runs are written, so the window can pick them up.
    HistoryWindow->Reload();
    ok = Render(HistoryWindow, out.filePath("history-window.png")) && ok;
    ok = RenderTrayIcons(out.filePath("tray-icons.png")) && ok;

    DestroyApplicationObjects();
    return ok ? 0 : 1;
}
