#pragma once

// What a real test server's start script leaves for the tests: a private
// temporary directory, and the server.env in it with the address, account
// and root of the running server.

#include <filesystem>
#include <string>

struct ServerEnv {
    std::string host;
    int port = 0;
    std::string user;
    std::string password;
    std::filesystem::path root;
};

// A new directory PREFIX.XXXXXX under $TMPDIR (absolute) or /tmp; empty with
// *error set when it cannot be made.
std::filesystem::path MakeServerDir(const std::string& prefix, std::string* error);

// Reads FTP_HOST, FTP_PORT, FTP_USER, FTP_PASSWORD and FTP_ROOT; false with
// *error set when the file lacks one or the port is no port.
bool ReadServerEnv(const std::filesystem::path& file, ServerEnv* env, std::string* error);
