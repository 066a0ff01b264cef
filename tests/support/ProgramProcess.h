// The program as a process of its own for a test: started without any
// display, its standard error read as it comes, signalled, and waited for.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

class ProgramProcess {
public:
    ProgramProcess() = default;
    // Kills a process that is still running.
    ~ProgramProcess();
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    // Runs argv with the test's environment minus DISPLAY, WAYLAND_DISPLAY,
    // QT_QPA_PLATFORM and the session bus, plus the "KEY=VALUE" entries
    // given; standard input and output are /dev/null.
    bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
               std::string* error);

    // Reads standard error while the condition does not hold, the process
    // runs and the hang guard has not run out; the condition's last answer.
    bool WaitUntil(const std::function<bool()>& condition, std::chrono::seconds hangGuard);

    void Signal(int signalNumber);

    // Waits for the end, reading standard error: the exit code, or -1 when a
    // signal ended it or the hang guard killed it.
    int Wait(std::chrono::seconds hangGuard);

    // Everything read from standard error so far.
    const std::string& ErrorOutput() const { return errorOutput_; }
    bool Running() const { return pid_ > 0 && !exited_; }
    pid_t Pid() const { return pid_; }

private:
    void ReadFor(std::chrono::milliseconds limit);
    void Drain(std::chrono::steady_clock::time_point deadline);
    bool Reap(bool block);

    pid_t pid_ = 0;
    int errorRead_ = -1;
    bool exited_ = false;
    int exitCode_ = -1;
    std::string errorOutput_;
};
