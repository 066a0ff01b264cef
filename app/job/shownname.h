// A text from outside (a local file's name, a server's reply) as a line we
// show or write shows it: a control character (a line break is allowed in a
// name) as \n, \r or \xNN, the C1 controls and the Unicode line and paragraph
// separators as \uNNNN, and a byte that is not UTF-8 as \xNN, so that a name
// is one line, cannot pass for another line of the log and sends no escape
// sequence to a terminal. Ordinary text, UTF-8 included, passes unchanged,
// and a shown text shows itself.
#pragma once

#include <string>

std::string ShownName(const std::string& name);
