/*
 * Walks the client into a folder path, first in one step and then level by level, making what it
 * cannot enter. The client takes its arguments from its own fields, so the helpers set a field,
 * run the command and put the old value back.
 */
#include "serverfolders.h"

#include "FtpClient.h"

namespace {

// CWD to `dir`, the client's own folder setting kept.
bool Enter(TFtpClient& ftp, const std::string& dir) {
    const std::string saved = ftp.HostDirName;
    ftp.HostDirName = dir;
    const bool ok = ftp.TryChangeDir();
    ftp.HostDirName = saved;
    return ok;
}

bool Make(TFtpClient& ftp, const std::string& level) {
    const std::string saved = ftp.HostFileName;
    ftp.HostFileName = level;
    const bool ok = ftp.MakeDir();
    ftp.HostFileName = saved;
    return ok;
}

} // namespace

std::vector<std::string> FolderLevels(const std::string& dir) {
    std::vector<std::string> levels;
    std::size_t start = 0;
    while (start <= dir.size()) {
        // "/a//b" gives empty stretches at 0 and 3, which are skipped, then "a" and "b"; the last
        // start, 6, is past the size of 5 and ends the loop.
        std::size_t end = dir.find('/', start);
        if (end == std::string::npos)
            end = dir.size();
        if (end > start)
            levels.push_back(dir.substr(start, end - start));
        start = end + 1;
    }
    return levels;
}

// The whole path is tried first: on most runs it is there already.
bool EnterFolders(TFtpClient& ftp, const std::string& dir, std::string& problem) {
    if (dir.empty() || Enter(ftp, dir))
        return true;
    if (!ftp.ControlOpen()) {
        problem = "the connection closed while entering " + dir;
        return false;
    }
    // Levels are entered relative to the current folder, so an absolute path has to start from the
    // root.
    if (dir[0] == '/' && !Enter(ftp, "/")) {
        problem = "/: " + ftp.GetLastReply();
        return false;
    }
    std::string reached = dir[0] == '/' ? "/" : "";
    for (const std::string& level : FolderLevels(dir)) {
        reached += reached.empty() || reached.back() == '/' ? level : "/" + level;
        if (Enter(ftp, level))
            continue;
        std::string refusal;
        // Kept now, because the CWD below replaces the last reply.
        if (ftp.ControlOpen() && !Make(ftp, level))
            refusal = ftp.GetLastReply();
        if (!ftp.ControlOpen()) {
            problem = "the connection closed while making " + reached;
            return false;
        }
        if (!Enter(ftp, level)) {
            problem = "the folder " + reached +
                      " could not be made: " + (refusal.empty() ? ftp.GetLastReply() : refusal);
            return false;
        }
    }
    return true;
}
