// --list-jobs: the jobs kept as files of their own, each with its last run
// from its history and whether its service runs. Needs no display and makes
// no window.
#pragma once

#include "jobhistories.h"

#include <ostream>
#include <string>
#include <vector>

// One line per job under a heading, or a line that says there is none;
// unitStates gives the service's state of each job (unitstates.h).
void PrintJobList(const TFileLocations& program, const std::vector<std::string>& jobs,
                  const std::vector<std::string>& unitStates, std::ostream& out);
