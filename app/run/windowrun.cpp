/*
 * Takes a windowed start from the application object to its exit code: it settles the file
 * locations, checks the job's file and claims the settings file before the program's objects are
 * built. The run then drives the main window through a target of callbacks.
 */
#include "windowrun.h"

#include "appstart.h"
#include "exitcodes.h"
#include "filelocations.h"
#include "oneinstance.h"
#include "ownjobfile.h"
#include "paasivu.h"
#include "programrun.h"
#include "settingspath.h"
#include "tray.h"
#include "vcl/Application.h"
#include "vcl/ExeDirectory.h"

#include <QLineEdit>

#include <cstdlib>
#include <iostream>
#include <utility>

int RunWithWindows(int& argc, char** argv, const TRunOptions& run) {
    vcl::TApplication application(argc, argv);
    vcl::SetApplicationTitle("Cadensend");
    const TFileLocations locations = ChooseFileLocations(vcl::ExeDirectory(), ::getenv);
    if (!OwnJobFileUsable(locations, run, argv[0], std::cerr))
        return kExitUsage;
    TOneInstance instance;
    // A value here means that the run is over before StartApplication, so EndApplication is not
    // due either.
    if (const auto ended = instance.Claim(SettingsFileOf(locations, run), run))
        return *ended;
    // Called from the loop when a later start asks for the window.
    instance.OnShowWindow = [] {
        if (TrayWindow.Show)
            TrayWindow.Show(nullptr, 0, 0);
    };
    StartApplication(locations, run);
    const int result = RunProgram(run);
    EndApplication();
    return result;
}

// Each callback looks up Form1 when it is called, so Form1 must exist until the run returns.
int RunProgram(const TRunOptions& run) {
    TRunTarget window;
    window.Job = []() -> TScheduledJob& { return Form1->Job(); };
    window.TransferNow = [] { Form1->Upload_NOW_ButtonClick(Form1); };
    window.Start = [] { Form1->StartClick(Form1); };
    window.ListenToStatus = [](std::function<void(const std::string&)> listener) {
        Form1->OnStatus = std::move(listener);
    };
    window.Show = [] { Form1->show(); };
    return RunProgram(run, window);
}
