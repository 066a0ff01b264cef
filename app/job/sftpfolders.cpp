/*
 * Checks the whole path first and, when it is not found as a folder, makes it level by level, each
 * request carrying the path from the first level on. The helpers borrow the client's name fields
 * for one request and put them back before returning, so the names the caller set for its transfer
 * survive.
 */
#include "sftpfolders.h"

#include "SftpClient.h"
#include "serverfolders.h"

namespace {

bool IsFolder(TSftpClient& sftp, const std::string& dir) {
    const std::string saved = sftp.HostDirName;
    sftp.HostDirName = dir;
    const bool ok = sftp.ChangeDir();
    sftp.HostDirName = saved;
    return ok;
}

bool Make(TSftpClient& sftp, const std::string& path) {
    const std::string savedDir = sftp.HostDirName;
    const std::string savedFile = sftp.HostFileName;
    sftp.HostDirName.clear();
    sftp.HostFileName = path;
    const bool ok = sftp.MakeDir();
    sftp.HostDirName = savedDir;
    sftp.HostFileName = savedFile;
    return ok;
}

// The server's reason, without the client's own "Cannot make the folder
// PATH: " before it.
std::string Refusal(const TSftpClient& sftp, const std::string& path) {
    const std::string& text = sftp.GetErrorMessage();
    const std::string prefix = "Cannot make the folder " + path + ": ";
    // rfind with position 0 matches at the start only; a text without the prefix is returned
    // whole.
    return text.rfind(prefix, 0) == 0 ? text.substr(prefix.size()) : text;
}

} // namespace

// On most runs the whole path is there already: one STAT.
bool MakeSftpFolders(TSftpClient& sftp, const std::string& dir, std::string& problem) {
    if (dir.empty() || IsFolder(sftp, dir))
        return true;
    // A missing folder and a lost connection both make IsFolder false, so the connection is
    // checked before any level is tried.
    if (!sftp.Connected()) {
        problem = "the connection closed while entering " + dir;
        return false;
    }
    std::string reached = dir[0] == '/' ? "/" : "";
    for (const std::string& level : FolderLevels(dir)) {
        // Levels a and b give "/a" then "/a/b" after a leading slash, and "a" then "a/b" without
        // one.
        reached += reached.empty() || reached.back() == '/' ? level : "/" + level;
        if (Make(sftp, reached))
            continue;
        if (!sftp.Connected())
            problem = "the connection closed while making " + reached;
        else
            problem = "the folder " + reached + " could not be made: " + Refusal(sftp, reached);
        return false;
    }
    return true;
}
