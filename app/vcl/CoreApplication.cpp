#include "vcl/CoreApplication.h"

#include "vcl/ApplicationState.h"
#include "vcl/ErrorBox.h"
#include "vcl/SocketPump.h"

namespace vcl {

TCoreApplication::TCoreApplication(int& argc, char** argv) : QCoreApplication(argc, argv) {
    QCoreApplication::setApplicationName(QString::fromLocal8Bit(ApplicationTitle()));
    QObject::connect(this, &QCoreApplication::aboutToQuit, [] { SetApplicationTerminated(true); });
    socketPump_ = std::make_unique<TSocketPump>();
}

TCoreApplication::~TCoreApplication() = default;

bool TCoreApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QCoreApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        ShowException(error);
        return false;
    }
}

} // namespace vcl
