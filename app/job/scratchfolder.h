// Where the program keeps the private copies of files it only parses (the
// settings file's, settingsfile.cpp): a folder in memory, the user's runtime
// folder ($XDG_RUNTIME_DIR) or else /dev/shm, so that a copy costs neither
// a disk's inode nor the flushes its writer makes; the system's temporary
// folder when neither can be written.
#pragma once

#include <functional>
#include <string>

// getEnv as ::getenv; isUsable true for a folder this process may write.
std::string ScratchFolder(const std::function<const char*(const char*)>& getEnv,
                          const std::function<bool(const std::string&)>& isUsable);
// The same for this process.
std::string ScratchFolder();
