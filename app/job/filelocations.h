// Where the program keeps "hostname.dat", the settings file, "cadensend.dat"
// and "help.txt". A copy run from a folder its user may write (a build tree,
// a portable copy) keeps them beside the executable; an installed one keeps
// them in the user's XDG base directories. A job of its own (--job NAME) is
// the file NAME.ini in the folder "jobs/" of the configuration folder, and
// keeps its state in "jobs/NAME/" of the state folder.
#pragma once

#include <functional>
#include <string>

struct TFileLocations {
    std::string ConfigDir; // "hostname.dat" and the settings file
    std::string StateDir;  // "cadensend.dat"
    std::string DataDir;   // "help.txt"
    // The user's home folder when the folders above lie in it by default;
    // never created by the program. Empty beside the executable.
    std::string Home;
    bool BesideExecutable = true;
    // The job of its own these locations are for; empty for the program's
    // own job (cadensend.ini and hostname.dat).
    std::string Job;
};

// Looks up an environment variable; null when it is not set.
using TGetEnv = std::function<const char*(const char*)>;

// Beside the executable when the user may write its folder and it is not one
// of the system's program folders (/usr/bin and the like, which root may
// write). Otherwise $XDG_CONFIG_HOME/cadensend/, $XDG_STATE_HOME/cadensend/
// and $XDG_DATA_HOME/cadensend/, a variable that is unset, empty or not an
// absolute path standing for ~/.config, ~/.local/state and ~/.local/share.
// The home folder is $HOME when that is an absolute path, else the one of the
// user's password entry. Every folder ends in "/".
TFileLocations ChooseFileLocations(const std::string& exeDir, const TGetEnv& getEnv);

// The folder that holds the jobs of their own of the program's locations.
std::string JobsFolder(const TFileLocations& program);

// The locations of the job NAME (jobname.h) under the program's locations:
// the job's file in JobsFolder(), its state in a folder of its own, the
// program's data folder.
TFileLocations JobFileLocations(const TFileLocations& program, const std::string& job);

// The program's locations of these: the same, or those the job of its own
// they are for lies under.
TFileLocations ProgramFileLocations(const TFileLocations& locations);

// The program's locations: the last ones given to UseFileLocations, or
// beside vcl::ExeDirectory() until then.
TFileLocations FileLocations();
void UseFileLocations(const TFileLocations& locations);
// Back to beside vcl::ExeDirectory().
void ForgetFileLocations();

// Creates the folder and its missing parents with mode 0700 when it is
// missing, except the home folder of FileLocations(), which a program has no
// business making. Raises EInOutError with the failing step's error.
void EnsureFolder(const std::string& dir);
// The same: 0, or the errno of the failing step.
int TryEnsureFolder(const std::string& dir);
