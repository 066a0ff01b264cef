// An upload's local file as a run finds it before it connects: only a
// regular file, or a link to one, is sent. A FIFO holds the read until some
// writer comes, a device such as /dev/zero never ends, and a directory has no
// content of its own; each is refused before a server is asked anything, so
// the server's file stays as it was.
#pragma once

#include <string>

// Empty for a regular file and for a name that is not there (the transfer
// says why it cannot open it); else "PATH is not a regular file (a FIFO)".
std::string LocalSourceRefusal(const std::string& path);
