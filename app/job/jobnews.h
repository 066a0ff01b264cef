// What the running job makes known and what it accepts, for those that follow
// it without knowing the window that runs it: the tray, the history window
// and the notices. The window fills it when it is made and empties it when it
// goes.
#pragma once

#include "runrecord.h"

#include <functional>
#include <string>
#include <vector>

struct TJobState {
    bool RunInProgress = false;
    bool Scheduled = false;
    bool LastRunFailed = false;
    // The last run logged in without TLS after the server refused it.
    bool LastRunInPlainText = false;
    std::string Status;
};

class TJobNews {
public:
    // Nothing runs and nothing is scheduled while no one fills it.
    TJobState Now() const { return State ? State() : TJobState{}; }
    void OnRunEnded(std::function<void(const TRunRecord&)> listener);
    // Called with each run's record once it is in the history.
    void RunEnded(const TRunRecord& record) const;
    void Clear();

    std::function<TJobState()> State;
    std::function<void()> TransferNow;
    std::function<void()> Start;
    std::function<void()> Stop;

private:
    std::vector<std::function<void(const TRunRecord&)>> runEnded_;
};

TJobNews& JobNews();
