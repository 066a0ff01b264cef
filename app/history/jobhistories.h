// The jobs kept as files of their own and the last run of each, from its
// history: for --list-jobs and for the "Jobs" window alike.
#pragma once

#include "filelocations.h"
#include "runrecord.h"

#include <optional>
#include <string>
#include <vector>

// The names of the jobs in JobsFolder(program): each regular file NAME.ini
// whose NAME is a job name (jobname.h), sorted.
std::vector<std::string> JobNames(const TFileLocations& program);

// The newest run in the job's history; none when it has not run yet.
std::optional<TRunRecord> LastRunOf(const TFileLocations& program, const std::string& job);
