// The directory of the executable, ending in "/": where "hostname.dat",
// "cadensend.dat" and "help.txt" live.
#pragma once

#include <string>

namespace vcl {

std::string ExeDirectory();

// Points ExeDirectory() at another directory (tests use a temporary one); an
// empty text goes back to the executable's own directory. A missing final "/"
// is added.
void SetExeDirectory(const std::string& directory);

} // namespace vcl
