// The entry of the windows' module (cadensend-windows.so): the program's
// start with windows, called by `cadensend` (run/windowsmodule.h).
#include "windowrun.h"

extern "C" __attribute__((visibility("default"))) int CadensendRunWithWindows(int* argc, char** argv,
                                                                              const TRunOptions* run) {
    return RunWithWindows(*argc, argv, *run);
}
