#include "appstart.h"
#include "commandline.h"
#include "filelocations.h"
#include "programrun.h"
#include "vcl/Application.h"
#include "vcl/ExeDirectory.h"

#include <cstdlib>
#include <iostream>

int main(int argc, char* argv[]) {
    const TCommandLine commandLine = ReadCommandLine(argc, argv, std::cout, std::cerr);
    if (commandLine.Exit)
        return commandLine.ExitCode;
    PrepareForRun(commandLine.Run);
    vcl::TApplication application(argc, argv);
    vcl::SetApplicationTitle("Cadensend");
    StartApplication(ChooseFileLocations(vcl::ExeDirectory(), ::getenv), commandLine.Run);
    const int result = RunProgram(commandLine.Run);
    EndApplication();
    return result;
}
