// When a run's end is worth a desktop notification: the first failed
// scheduled run of a streak of failures, and the first success after it.
// Runs the user gave up, and failures of runs the user started while no
// schedule ran, tell nothing new.
#pragma once

#include "runrecord.h"

enum class TNotice { None, Failed, WorksAgain };

class TFailureNotices {
public:
    TNotice After(TRunResult result, bool scheduled);

private:
    bool failureShown_ = false;
};
