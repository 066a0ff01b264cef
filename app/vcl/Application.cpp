#include "vcl/Application.h"

#include "vcl/ErrorBox.h"
#include "vcl/MessageBoxDialog.h"
#include "vcl/SocketPump.h"

namespace vcl {

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // The name, not the display name: Qt would append a display name to every
    // window caption.
    QCoreApplication::setApplicationName(QString::fromLocal8Bit(ApplicationTitle()));
    QObject::connect(this, &QCoreApplication::aboutToQuit, [] { SetApplicationTerminated(true); });
    UseDialogBoxes();
    socketPump_ = std::make_unique<TSocketPump>();
}

// Defined here, where TSocketPump is complete, as unique_ptr needs for deleting it.
TApplication::~TApplication() = default;

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        // Only exceptions derived from std::exception stop here; others pass on. The false result
        // reports the event as not handled.
        ShowException(error);
        return false;
    }
}

} // namespace vcl
