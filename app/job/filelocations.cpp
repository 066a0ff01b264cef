/*
 * Decides which folders hold the program's files and creates folders on demand.
 * ChooseFileLocations picks either the executable's folder or folders under the user's home, but
 * does not store the result; UseFileLocations does, and FileLocations returns it until
 * ForgetFileLocations. A job's locations are derived from the program's and can be turned back
 * into them. The folders chosen here end in a slash, so a file name can be appended directly.
 */
#include "filelocations.h"

#include "vcl/ExeDirectory.h"
#include "vcl/IoError.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::optional<TFileLocations>& Chosen() {
    // Being local to the function, the static exists from the first call on, whatever the order in
    // which other globals are set up. An empty optional means that nothing has been chosen.
    static std::optional<TFileLocations> locations;
    return locations;
}

std::string WithSlash(std::string dir) {
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    return dir;
}

std::string WithoutSlash(std::string dir) {
    // The size test keeps "/" itself; "/srv/data//" becomes "/srv/data".
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

bool Absolute(const char* path) {
    return path != nullptr && path[0] == '/';
}

std::string Canonical(const std::string& path) {
    char resolved[PATH_MAX];
    // realpath fails for a folder that does not exist; the path as given is then compared instead.
    if (::realpath(path.c_str(), resolved) == nullptr)
        return WithoutSlash(path);
    return resolved;
}

// Folders that hold installed programs. Root may write them, but a program
// that litters them with its users' files is a nuisance.
bool IsProgramFolder(const std::string& dir) {
    static const char* const kProgramFolders[] = {"/bin",       "/sbin",           "/usr/bin",
                                                  "/usr/sbin",  "/usr/local/bin",  "/usr/local/sbin",
                                                  "/usr/games", "/usr/local/games"};
    // Both sides are resolved because one folder may have several names: where /bin is a link to
    // /usr/bin, either spelling matches.
    const std::string real = Canonical(dir);
    for (const char* folder : kProgramFolders)
        if (real == Canonical(folder))
            return true;
    return false;
}

// With the file-system identity of the caller, as the files will be opened.
bool UserMayWrite(const std::string& dir) {
    // Creating a file in a folder takes both write and search permission.
    return ::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

std::string PasswordEntryHome() {
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    // A return of 0 with found still null means that the user has no entry. The folder's name lies
    // in the local buffer, so it is returned as a string of its own.
    if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr ||
        !Absolute(found->pw_dir))
        return "";
    return WithoutSlash(found->pw_dir);
}

std::string HomeFolder(const TGetEnv& getEnv) {
    const char* home = getEnv("HOME");
    if (Absolute(home))
        return WithoutSlash(home);
    return PasswordEntryHome();
}

std::string ProgramFolder(const TGetEnv& getEnv, const char* variable, const std::string& home,
                          const char* underHome) {
    const char* base = getEnv(variable);
    // A relative path in the variable is treated as if it were unset. With
    // XDG_STATE_HOME=/data/state/ the result is /data/state/cadensend/; without it and with home
    // /home/user it is /home/user/.local/state/cadensend/.
    if (Absolute(base))
        return WithSlash(WithoutSlash(base)) + "cadensend/";
    return home + underHome + "/cadensend/";
}

} // namespace

TFileLocations ChooseFileLocations(const std::string& exeDir, const TGetEnv& getEnv) {
    // A writable folder is not enough: root may write /usr/bin, yet its files go under the home
    // folder.
    if (UserMayWrite(exeDir) && !IsProgramFolder(exeDir))
        return {WithSlash(exeDir), WithSlash(exeDir), WithSlash(exeDir), "", true, ""};
    const std::string home = HomeFolder(getEnv);
    return {ProgramFolder(getEnv, "XDG_CONFIG_HOME", home, "/.config"),
            ProgramFolder(getEnv, "XDG_STATE_HOME", home, "/.local/state"),
            ProgramFolder(getEnv, "XDG_DATA_HOME", home, "/.local/share"),
            home,
            false,
            ""};
}

std::string JobsFolder(const TFileLocations& program) {
    return program.ConfigDir + "jobs/";
}

TFileLocations JobFileLocations(const TFileLocations& program, const std::string& job) {
    TFileLocations locations = program;
    locations.ConfigDir = JobsFolder(program);
    // State files such as the history have the same name for each job, so every job needs a folder
    // of its own: "/s/" and job "nightly" give "/s/jobs/nightly/". The settings can share one
    // folder, as they are named after the job.
    locations.StateDir = program.StateDir + "jobs/" + job + "/";
    locations.Job = job;
    return locations;
}

TFileLocations ProgramFileLocations(const TFileLocations& locations) {
    if (locations.Job.empty())
        return locations;
    TFileLocations program = locations;
    const std::string jobs = "jobs/";
    const std::string state = jobs + locations.Job + "/";
    // The endings are cut by length without comparing their text, so the input must come from
    // JobFileLocations: "/s/jobs/nightly/" less the 13 characters of "jobs/nightly/" is "/s/". The
    // size tests keep the unsigned subtraction from wrapping round.
    if (program.ConfigDir.size() >= jobs.size())
        program.ConfigDir.resize(program.ConfigDir.size() - jobs.size());
    if (program.StateDir.size() >= state.size())
        program.StateDir.resize(program.StateDir.size() - state.size());
    program.Job.clear();
    return program;
}

TFileLocations FileLocations() {
    if (Chosen())
        return *Chosen();
    // Until a choice is stored, everything lies beside the executable; this answer is not
    // remembered.
    const std::string exeDir = vcl::ExeDirectory();
    return {exeDir, exeDir, exeDir, "", true, ""};
}

void UseFileLocations(const TFileLocations& locations) {
    Chosen() = locations;
}

void ForgetFileLocations() {
    Chosen().reset();
}

// Returns 0 or an errno value and does not raise, for callers that can go on without the folder.
int TryEnsureFolder(const std::string& dir) {
    struct stat status {};
    const std::string target = WithoutSlash(dir);
    if (target.empty() || ::stat(target.c_str(), &status) == 0)
        return 0;
    const std::string home = FileLocations().Home;
    std::string path;
    // Skipping the leading slash makes the first step a real folder: "/a/b/c" is tried as "/a",
    // "/a/b" and "/a/b/c".
    std::size_t start = target[0] == '/' ? 1 : 0;
    while (start <= target.size()) {
        std::size_t end = target.find('/', start);
        if (end == std::string::npos)
            end = target.size();
        path = target.substr(0, end);
        start = end + 1;
        if (path.empty() || ::stat(path.c_str(), &status) == 0)
            continue;
        // A missing home folder is reported, not created, and nothing below it is made.
        if (!home.empty() && path == home)
            return ENOENT;
        // New folders are open to their owner alone. EEXIST means that another process made the
        // folder since the stat above, which serves as well.
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
            return errno;
    }
    return 0;
}

void EnsureFolder(const std::string& dir) {
    const int error = TryEnsureFolder(dir);
    if (error != 0) {
        // The error came back as a value, so errno is set again before the call that raises it.
        errno = error;
        vcl::RaiseLastIoError();
    }
}
