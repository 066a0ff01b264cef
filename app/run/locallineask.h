// The later start's side of the talk with the holder of a settings file
// (locallineserver.h): one line sent, one line back, both bounded in time.
#pragma once

#include <optional>
#include <string>

// The answer without its line feed; none when the holder could not be
// reached or did not answer whole within timeoutMs.
std::optional<std::string> AskOverLocalSocket(const std::string& path, const std::string& line,
                                              int timeoutMs);
