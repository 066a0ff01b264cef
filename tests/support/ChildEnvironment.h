#pragma once

// What a test hands to posix_spawn: the environment of a child process and
// the null-ended pointer arrays argv and envp are passed as.

#include <string>
#include <vector>

// The test's own environment without the variables named in dropped, where
// each "KEY=VALUE" of extra replaces or adds KEY.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra,
                                          const std::vector<std::string>& dropped = {});

// Pointers to the words, ended by a null pointer; valid while words lives
// unchanged.
std::vector<char*> NullEnded(std::vector<std::string>& words);
