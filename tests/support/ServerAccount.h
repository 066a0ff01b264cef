#pragma once

// The one account a test server of our own serves: a random password and
// its crypt(3) hash for the server's own user file, and the system user
// (nobody) whose rights its sessions take.

#include <string>
#include <sys/types.h>

// 24 letters and digits from the system's random source.
std::string RandomPassword();
// A SHA-512 crypt(3) hash of password with a fresh salt; empty on failure.
std::string CryptHash(const std::string& password);

struct SystemUser {
    uid_t uid = 0;
    gid_t gid = 0;
};
// nobody's ids; false with *error set when the system has no such user.
bool NobodyUser(SystemUser* user, std::string* error);
