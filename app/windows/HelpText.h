#pragma once

#include <string>
#include <vector>

// Web address of the maker, shown in the help text and in the about message.

// The program's built-in help text, written to "help.txt" when that file is
// missing or holds an earlier version's text unchanged (EarlierHelpTexts.h).
// Each entry is one line without its line end; the writer ends every line with CR LF.
// The text is 7-bit ASCII and its layout (indentation with tabs and blanks) is fixed.
const std::vector<std::string>& BuiltInHelpLines();
