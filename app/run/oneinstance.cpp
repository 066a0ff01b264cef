#include "oneinstance.h"

#include "exitcodes.h"
#include "vcl/MessageBox.h"

#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <iostream>

namespace {

constexpr const char* kShow = "show\n";
constexpr const char* kShown = "shown\n";
constexpr qint64 kLongestLine = 64;
// The holder writes its record just after it takes the lock, and answers
// from its event loop, which may be busy starting; both are bounded.
constexpr int kRecordWaitMs = 5000;
constexpr int kAnswerWaitMs = 10000;
constexpr int kRetryMs = 20;

std::string Pid(const THolder& holder) {
    return std::to_string(holder.Pid);
}

} // namespace

TOneInstance::TOneInstance(QObject* parent) : QObject(parent) {}

std::optional<int> TOneInstance::Claim(const std::string& settingsPath, const TRunOptions& run) {
    // A window of --once runs its job and ends: it takes no other's place.
    window_ = !run.Headless && !run.Once;
    std::string error;
    const std::string folder = TInstanceLock::Folder(error);
    if (folder.empty()) {
        std::cerr << "cadensend: another run on the same settings file cannot be told apart: " << error
                  << "\n";
        return std::nullopt;
    }
    THolder holder;
    if (Wait(folder, settingsPath, window_ ? THolderKind::Window : THolderKind::Headless, holder)) {
        Listen();
        return std::nullopt;
    }
    if (holder.Pid == 0)
        return std::nullopt;
    if (window_ && holder.Kind == THolderKind::Window)
        return AskToShow(holder);
    return Refuse(holder, !run.Headless);
}

// True once this process holds the lock; false with the holder, or with
// none (Pid 0) when the lock cannot be used at all, which is said and lets
// the run go on as one without the rule would.
bool TOneInstance::Wait(const std::string& folder, const std::string& settingsPath, THolderKind kind,
                        THolder& holder) {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        std::string error;
        switch (lock_.Take(folder, settingsPath, kind, holder, error)) {
        case TInstanceLock::TResult::Taken:
            return true;
        case TInstanceLock::TResult::Held:
            return false;
        case TInstanceLock::TResult::Failed:
            if (clock.elapsed() > kRecordWaitMs) {
                std::cerr << "cadensend: another run on the same settings file cannot be told apart: "
                          << error << "\n";
                holder = {};
                return false;
            }
            QThread::msleep(kRetryMs);
        }
    }
}

// A socket left by a holder that ended is no one's now: the lock says so.
void TOneInstance::Listen() {
    const QString path = QString::fromStdString(lock_.SocketPath());
    QLocalServer::removeServer(path);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path)) {
        std::cerr << "cadensend: a later start cannot reach this one: "
                  << server_->errorString().toStdString() << "\n";
        return;
    }
    QObject::connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, this, [this, socket] { Answer(socket); });
        }
    });
}

void TOneInstance::Answer(QLocalSocket* socket) {
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kLongestLine)
            socket->abort();
        return;
    }
    const QByteArray line = socket->readLine(kLongestLine);
    if (line == kShow && window_ && OnShowWindow)
        OnShowWindow();
    socket->write(line == kShow && window_ ? kShown : "refused\n");
    socket->disconnectFromServer();
}

int TOneInstance::AskToShow(const THolder& holder) {
    QLocalSocket socket;
    QElapsedTimer clock;
    clock.start();
    const QString path = QString::fromStdString(lock_.SocketPath());
    for (;;) {
        socket.connectToServer(path);
        if (socket.waitForConnected(kAnswerWaitMs) || clock.elapsed() > kAnswerWaitMs)
            break;
        QThread::msleep(kRetryMs);
    }
    if (socket.state() == QLocalSocket::ConnectedState) {
        socket.write(kShow);
        socket.waitForBytesWritten(kAnswerWaitMs);
        while (!socket.canReadLine() && socket.waitForReadyRead(kAnswerWaitMs)) {
        }
        if (socket.readLine(kLongestLine) == kShown)
            return kExitOk;
    }
    const std::string text = "Cadensend already runs the job of " + lock_.Key() + " in process " +
                             Pid(holder) + ", which does not answer.";
    std::cerr << "cadensend: " << text << "\n";
    vcl::ShowErrorMessage(text);
    return kExitUsage;
}

int TOneInstance::Refuse(const THolder& holder, bool window) {
    const std::string how = holder.Kind == THolderKind::Window ? "with its window" : "without windows";
    const std::string text = "Cadensend already runs the job of " + lock_.Key() + " " + how +
                             ", in process " + Pid(holder) +
                             ". Only one Cadensend can run a job; this one does not start.";
    std::cerr << "cadensend: " << text << "\n";
    if (window)
        vcl::ShowErrorMessage(text);
    return kExitUsage;
}
