// A local file's name as a status text shows it: a control character (a
// line break is allowed in a name) as \n, \r or \xNN, so that a name is one
// line and cannot pass for another line of the log.
#pragma once

#include <string>

std::string ShownName(const std::string& name);
