// Renders each window of the program offscreen into PNG files:
//   render-windows OUTPUT_DIR
// writes main-window.png, host-information.png and help-window.png. The help
// window shows the built-in help text, written to a temporary directory.
#include "appobjects.h"
#include "helppisivu_formi.h"
#include "hosttiedot.h"
#include "paasivu.h"
#include "vcl/Application.h"
#include "vcl/ExeDirectory.h"

#include <QDir>
#include <QPixmap>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

bool Render(QWidget* window, const QString& path) {
    window->show();
    QCoreApplication::processEvents();
    const bool saved = window->grab().save(path, "PNG");
    std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
    return saved;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    vcl::TApplication application(argc, argv);
    QTemporaryDir files;
    vcl::SetExeDirectory(files.path().toStdString());
    CreateApplicationObjects();

    const QDir out(QString::fromLocal8Bit(argv[1]));
    bool ok = Render(Form1, out.filePath("main-window.png"));
    ok = Render(Form2, out.filePath("host-information.png")) && ok;
    HelppiSivu->FormActivate(HelppiSivu);
    ok = Render(HelppiSivu, out.filePath("help-window.png")) && ok;

    DestroyApplicationObjects();
    return ok ? 0 : 1;
}
