// Into a server folder, making each level that is missing (MKD). A level
// counts as there only once CWD has entered it: a refused MKD may mean that
// it exists (some servers answer 550 for that) or that it cannot be made,
// and only the CWD after it tells which.
#pragma once

#include <string>
#include <vector>

class TFtpClient;

// The levels of a folder path, empty ones (of "//" or a leading "/") left out.
std::vector<std::string> FolderLevels(const std::string& dir);

// True once the client is in `dir`; else `problem` names the level that
// failed and the server's answer.
bool EnterFolders(TFtpClient& ftp, const std::string& dir, std::string& problem);
