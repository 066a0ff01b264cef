// The program's own files (its state, configuration, help and history) are
// never opened through a symbolic link or anything else planted at their
// name: a program that may run as root would otherwise write, or show, the
// file the link points to. Only the last component of a path is guarded, so
// a folder that is itself a link works as any other.
#pragma once

#include <string>
#include <sys/types.h>

// Replaces PATH whole with BYTES: a new file in the same folder, created
// exclusively with MODE, synced, then renamed over PATH. Whatever stands at
// PATH (a symbolic link included) is replaced itself, never what it points
// to, and a crash leaves the old file or the new one, never a part. 0, or
// the errno of the step that failed; the new file is then removed.
int WriteFileSafely(const std::string& path, const std::string& bytes, mode_t mode);

// The same, raising the matching EInOutError.
void WriteFileSafelyOrRaise(const std::string& path, const std::string& bytes, mode_t mode);

// Reads PATH whole when it is a regular file: 0, or the errno (ELOOP for a
// symbolic link, EISDIR for a folder, EINVAL for any other kind of file).
int ReadFileSafely(const std::string& path, std::string& bytes);

// Opens PATH for reading when it is a regular file: the descriptor, or -1
// with errno set as ReadFileSafely reports it.
int OpenFileSafely(const std::string& path);

// "Read-only file system", "it is a symbolic link, which is not followed".
std::string FileErrorText(int error);
