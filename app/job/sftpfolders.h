// A server folder over SFTP, each missing level made. SFTP has no current
// folder: each level is a path from the first, made (MKDIR, which takes a
// folder that is there as made) once the whole path was not found a folder.
#pragma once

#include <string>

class TSftpClient;

// True once `dir` is a folder on the server; else `problem` names the level
// that failed and why.
bool MakeSftpFolders(TSftpClient& sftp, const std::string& dir, std::string& problem);
