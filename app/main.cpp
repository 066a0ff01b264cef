/*
 * Picks one of three ways through the program from the command line: the job list, the run with
 * windows or the run without. The first two return early, so the check of the job file and the
 * claim of the instance made here belong to the run without windows alone.
 */
#include "commandline.h"
#include "exitcodes.h"
#include "filelocations.h"
#include "headlessstart.h"
#include "joblist.h"
#include "oneinstance.h"
#include "ownjobfile.h"
#include "programrun.h"
#include "settingspath.h"
#include "unitstates.h"
#include "vcl/ApplicationState.h"
#include "vcl/CoreApplication.h"
#include "vcl/ExeDirectory.h"
#include "windowsmodule.h"

#include <QCoreApplication>

#include <cstdlib>
#include <iostream>

namespace {

// Long enough for a busy user manager, short enough for a listing.
constexpr int kUnitStateTimeoutMs = 3000;

int ListJobs(int argc, char* argv[]) {
    // Qt allows one application object at a time; main returns right after this function and makes
    // no other.
    QCoreApplication core(argc, argv);
    const TFileLocations program = ChooseFileLocations(vcl::ExeDirectory(), ::getenv);
    const std::vector<std::string> jobs = JobNames(program);
    PrintJobList(program, jobs, JobUnitStates(jobs, kUnitStateTimeoutMs), std::cout);
    return kExitOk;
}

} // namespace

int main(int argc, char* argv[]) {
    const TCommandLine commandLine = ReadCommandLine(argc, argv, std::cout, std::cerr);
    if (commandLine.Exit)
        return commandLine.ExitCode;
    if (commandLine.ListJobs)
        return ListJobs(argc, argv);
    PrepareForRun(commandLine.Run);
    if (!commandLine.Run.Headless)
        return RunWindowsModule(argc, argv, commandLine.Run);
    // A run without windows maps no widget library: Qt's core alone.
    vcl::TCoreApplication application(argc, argv);
    vcl::SetApplicationTitle("Cadensend");
    const TFileLocations locations = ChooseFileLocations(vcl::ExeDirectory(), ::getenv);
    // Checked before the claim, so an unusable job file ends the program without claiming
    // anything.
    if (!OwnJobFileUsable(locations, commandLine.Run, argv[0], std::cerr))
        return kExitUsage;
    // Lives in main's scope and so is destroyed only after RunWithoutWindows has returned.
    TOneInstance instance;
    // A value from Claim is the exit code and ends the program before the run; no value lets it go
    // on.
    if (const auto ended = instance.Claim(SettingsFileOf(locations, commandLine.Run), commandLine.Run))
        return *ended;
    return RunWithoutWindows(locations, commandLine.Run);
}
