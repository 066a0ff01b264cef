// SIGTERM and SIGINT as events of Qt's loop: the handler only writes the
// signal's number into a pipe, and a socket notifier on the pipe's other end
// calls the program back on the loop's thread, also inside the nested loops
// of a transfer's wait.
#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

class TTerminationSignals : public QObject {
public:
    // Installs the handlers; the function is called once per signal that
    // arrives. One object at a time.
    explicit TTerminationSignals(std::function<void(int signalNumber)> onSignal, QObject* parent = nullptr);
    // Puts the signals' earlier handling back.
    ~TTerminationSignals() override;

    TTerminationSignals(const TTerminationSignals&) = delete;
    TTerminationSignals& operator=(const TTerminationSignals&) = delete;

    // Whether the handlers could be installed.
    bool Installed() const { return notifier_ != nullptr; }

private:
    void ReadSignals();

    std::function<void(int)> onSignal_;
    int pipe_[2] = {-1, -1};
    QSocketNotifier* notifier_ = nullptr;
};
