// The application object: its title (the caption of every message box), the
// flag that tells that the program is ending, and the error box for any
// exception that escapes the handling of an event.
#pragma once

#include "vcl/ApplicationState.h"

#include <QApplication>

#include <memory>
#include <string>

namespace vcl {

class TSocketPump;

class TApplication : public QApplication {
public:
    TApplication(int& argc, char** argv);
    ~TApplication() override;

    bool notify(QObject* receiver, QEvent* event) override;

private:
    std::unique_ptr<TSocketPump> socketPump_;
};

} // namespace vcl
