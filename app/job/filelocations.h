// Where the program keeps "hostname.dat", the settings file, "cadensend.dat"
// and "help.txt". A copy run from a folder its user may write (a build tree,
// a portable copy) keeps them beside the executable; an installed one keeps
// them in the user's XDG base directories.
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
