/*
 * Holds the title and the ending flag as process-wide values behind plain functions, and wraps
 * event delivery so that a standard exception ends in an error box.
 */
#include "vcl/Application.h"

#include "vcl/ErrorBox.h"
#include "vcl/SocketPump.h"

namespace vcl {

namespace {

std::string& Title() {
    static std::string title = "Cadensend";
    return title;
}

bool& Terminated() {
    static bool terminated = false;
    return terminated;
}

} // namespace

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // The name, not the display name: Qt would append a display name to every
    // window caption.
    QCoreApplication::setApplicationName(QString::fromLocal8Bit(Title()));
    // Quitting sets the flag even when no window's close has done so.
    QObject::connect(this, &QCoreApplication::aboutToQuit, [] { SetApplicationTerminated(true); });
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

const std::string& ApplicationTitle() {
    return Title();
}

void SetApplicationTitle(const std::string& title) {
    Title() = title;
    QCoreApplication::setApplicationName(QString::fromLocal8Bit(title));
}

bool ApplicationTerminated() {
    return Terminated();
}

void SetApplicationTerminated(bool terminated) {
    Terminated() = terminated;
}

} // namespace vcl
