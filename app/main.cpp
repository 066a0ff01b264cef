/*
 * Reads the command line, then runs the windowed program from start to end. StartApplication must
 * have set Form1 before it is shown.
 */
#include "appstart.h"
#include "commandline.h"
#include "filelocations.h"
#include "paasivu.h"
#include "vcl/Application.h"
#include "vcl/ExeDirectory.h"

#include <cstdlib>
#include <iostream>

int main(int argc, char* argv[]) {
    const TCommandLine commandLine = ReadCommandLine(argc, argv, std::cout, std::cerr);
    // Leaves before the application object is made.
    if (commandLine.Exit)
        return commandLine.ExitCode;
    vcl::TApplication application(argc, argv);
    vcl::SetApplicationTitle("Cadensend");
    StartApplication(ChooseFileLocations(vcl::ExeDirectory(), ::getenv));
    Form1->show();
    const int result = vcl::TApplication::exec();
    EndApplication();
    return result;
}
