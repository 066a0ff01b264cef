// What runs learn of a server and keep for the next ones, by user and host:
// that it has offered TLS, and which temporary files of atomic uploads may
// still be on it.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

using TLeftOvers = std::map<std::string, std::vector<std::string>>;

// "USER@HOST", the host as typed (with ":port" when one was typed).
std::string ServerKey(const std::string& user, const std::string& host);

// Each returns true when it changed what is kept.
bool NoteTlsOffered(std::set<std::string>& offered, const std::string& server);
bool ForgetTlsOffered(std::set<std::string>& offered, const std::string& server);
bool AddLeftOver(TLeftOvers& leftOvers, const std::string& server, const std::string& path);
bool RemoveLeftOver(TLeftOvers& leftOvers, const std::string& server, const std::string& path);

// Only a name with the temporary suffix is ever deleted as a left-over, so
// that an edited settings file cannot make a run delete a real file.
bool IsTemporaryPath(const std::string& path, const std::string& suffix);

// The server file as the job names it: the folder, when there is one, and the file.
std::string ServerFileOf(const std::string& hostDir, const std::string& hostFile);
