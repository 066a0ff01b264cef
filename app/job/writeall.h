#pragma once

#include <string>

// Writes every byte to the descriptor, again after an interrupted write;
// false when the system refuses the rest.
bool WriteAll(int fd, const std::string& bytes);
