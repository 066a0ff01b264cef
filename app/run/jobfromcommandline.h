// The options of a run without windows and of the job's fields, with the
// names ftpxfer uses: declared on the program's parser, then read and judged
// into TRunOptions.
#pragma once

#include "runoptions.h"

#include <string>

class QCommandLineParser;

void AddRunOptions(QCommandLineParser& parser);

// False with the reason in *problem for a value the job cannot take, options
// that contradict each other, or a password or settings file that cannot be
// used. Relative paths are taken from the current folder.
bool ReadRunOptions(const QCommandLineParser& parser, TRunOptions& run, std::string& problem);
