// The application object of a run without windows: Qt's event loop with the
// socket pump and the error box for any exception that escapes the handling
// of an event, as TApplication has them, and no widget or display at all.
#pragma once

#include <QCoreApplication>

#include <memory>

namespace vcl {

class TSocketPump;

class TCoreApplication : public QCoreApplication {
public:
    TCoreApplication(int& argc, char** argv);
    ~TCoreApplication() override;

    bool notify(QObject* receiver, QEvent* event) override;

private:
    std::unique_ptr<TSocketPump> socketPump_;
};

} // namespace vcl
