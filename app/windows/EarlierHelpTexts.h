// The help texts that earlier versions wrote to "help.txt". A file that
// still holds one of them, line for line, is that version's own and is
// replaced by the present text; any other is the user's and is kept.
#pragma once

#include <string>
#include <vector>

const std::vector<std::vector<std::string>>& EarlierHelpTexts();

// Whether the lines, read without their line ends, are one of those texts.
bool IsEarlierHelpText(const std::vector<std::string>& lines);
