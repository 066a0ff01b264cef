// Whether the service of each job runs, as the user's service manager says:
// "systemctl --user is-active cadensend@NAME.service ...", bounded in time,
// for a listing that must answer even where no user manager runs (a machine
// not booted with systemd, a session without one).
#pragma once

#include <string>
#include <vector>

// The unit of the job NAME.
std::string JobUnitName(const std::string& job);

// One state per job, in their order: "active", "inactive", "failed",
// "activating", ... as systemctl names them, or "unknown" for each when
// systemctl cannot be run, gives no answer for every job or takes longer
// than timeoutMs (it is then killed).
std::vector<std::string> JobUnitStates(const std::vector<std::string>& jobs, int timeoutMs);
