#include "oneinstance.h"

#include "exitcodes.h"
#include "locallineask.h"
#include "locallineserver.h"
#include "vcl/MessageBox.h"

#include <QElapsedTimer>
#include <QThread>

#include <iostream>

namespace {

constexpr const char* kShow = "show";
constexpr const char* kShown = "shown";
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
    server_ = new TLocalLineServer([this](const std::string& line) { return Answer(line); }, this);
    std::string error;
    if (!server_->Listen(lock_.SocketPath(), error))
        std::cerr << "cadensend: a later start cannot reach this one: " << error << "\n";
}

std::string TOneInstance::Answer(const std::string& line) {
    const bool show = line == kShow && window_;
    if (show && OnShowWindow)
        OnShowWindow();
    return show ? kShown : "refused";
}

int TOneInstance::AskToShow(const THolder& holder) {
    const std::string path = holder.Socket.empty() ? lock_.SocketPath() : holder.Socket;
    if (AskOverLocalSocket(path, kShow, kAnswerWaitMs) == kShown)
        return kExitOk;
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
