// When a run's end is worth a desktop notification: the first failed
// scheduled run of a streak of failures, and the first success after it.
// Runs the user gave up, and failures of runs the user started while no
// schedule ran, tell nothing new. Apart from those, the first run to a host
// that completed in plain text because the server refused TLS. InTray is
// the tray's own: the window went to the tray for the first time.
#pragma once

#include "runrecord.h"

#include <set>
#include <string>

enum class TNotice { None, Failed, WorksAgain, NotEncrypted, InTray };

class TFailureNotices {
public:
    TNotice After(TRunResult result, bool scheduled);
    // True once per host for the life of the program.
    bool FirstInPlainText(const std::string& host);

private:
    bool failureShown_ = false;
    std::set<std::string> plainTextShown_;
};
