// Which settings file a run reads and writes: --settings, the file of a job
// of its own (--job), or the program's own.
#pragma once

#include "filelocations.h"
#include "runoptions.h"

#include <string>

std::string SettingsFileOf(const TFileLocations& locations, const TRunOptions& run);
