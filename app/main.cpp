#include "appstart.h"
#include "commandline.h"
#include "exitcodes.h"
#include "filelocations.h"
#include "headlessstart.h"
#include "joblist.h"
#include "oneinstance.h"
#include "ownjobfile.h"
#include "programrun.h"
#include "tray.h"
#include "unitstates.h"
#include "vcl/Application.h"
#include "vcl/CoreApplication.h"
#include "vcl/ExeDirectory.h"

#include <QCoreApplication>

#include <cstdlib>
#include <iostream>
#include <memory>

namespace {

// Long enough for a busy user manager, short enough for a listing.
constexpr int kUnitStateTimeoutMs = 3000;

int ListJobs(int argc, char* argv[]) {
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
    // A run without windows creates no widget: Qt's core alone.
    std::unique_ptr<QCoreApplication> application;
    if (commandLine.Run.Headless)
        application = std::make_unique<vcl::TCoreApplication>(argc, argv);
    else
        application = std::make_unique<vcl::TApplication>(argc, argv);
    vcl::SetApplicationTitle("Cadensend");
    const TFileLocations locations = ChooseFileLocations(vcl::ExeDirectory(), ::getenv);
    if (!OwnJobFileUsable(locations, commandLine.Run, argv[0], std::cerr))
        return kExitUsage;
    TOneInstance instance;
    if (const auto ended = instance.Claim(SettingsFileOf(locations, commandLine.Run), commandLine.Run))
        return *ended;
    instance.OnShowWindow = [] {
        if (TrayWindow.Show)
            TrayWindow.Show(nullptr, 0, 0);
    };
    if (commandLine.Run.Headless)
        return RunWithoutWindows(locations, commandLine.Run);
    StartApplication(locations, commandLine.Run);
    const int result = RunProgram(commandLine.Run);
    EndApplication();
    return result;
}
