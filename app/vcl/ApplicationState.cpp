#include "vcl/ApplicationState.h"

#include <QCoreApplication>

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
