/*
 * Makes a server's private directory and parses the KEY=value file a start script writes into it.
 * Both functions report failure through *error, which must not be null.
 */
#include "support/ServerEnvFile.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <unistd.h>

namespace {

std::map<std::string, std::string> ReadKeyValues(std::istream& in) {
    std::map<std::string, std::string> values;
    std::string line;
    while (std::getline(in, line)) {
        // Splits at the first '=', so "FTP_PASSWORD=a=b" gives "a=b". Lines without one are
        // skipped, and a repeated key keeps its last value.
        std::size_t equals = line.find('=');
        if (equals != std::string::npos)
            values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

} // namespace

std::filesystem::path MakeServerDir(const std::string& prefix, std::string* error) {
    std::string base = "/tmp";
    const char* tmpdir = std::getenv("TMPDIR");
    if (tmpdir != nullptr && tmpdir[0] == '/')
        base = tmpdir;
    std::string pattern = base + "/" + prefix + ".XXXXXX";
    // mkdtemp replaces the X's in the pattern itself, which then is the new directory's path.
    if (mkdtemp(pattern.data()) == nullptr) {
        *error = "mkdtemp " + pattern + ": " + std::strerror(errno);
        return {};
    }
    return pattern;
}

bool ReadServerEnv(const std::filesystem::path& file, ServerEnv* env, std::string* error) {
    std::ifstream in(file);
    std::map<std::string, std::string> values = ReadKeyValues(in);
    for (const char* key : {"FTP_HOST", "FTP_PORT", "FTP_USER", "FTP_PASSWORD", "FTP_ROOT"}) {
        // operator[] adds an empty string for an absent key, so an unopened file, a missing key
        // and an empty value all fail here.
        if (values[key].empty()) {
            *error = file.string() + " lacks " + key;
            return false;
        }
    }
    const std::string& port = values["FTP_PORT"];
    int number = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
    // The number must use up the whole text: "21x" stops at the x and is refused.
    if (ec != std::errc() || end != port.data() + port.size() || number <= 0 || number > 65535) {
        *error = file.string() + " has a bad FTP_PORT: " + port;
        return false;
    }
    // Filled in after all checks, so a failure leaves *env untouched.
    env->host = values["FTP_HOST"];
    env->port = number;
    env->user = values["FTP_USER"];
    env->password = values["FTP_PASSWORD"];
    env->root = values["FTP_ROOT"];
    return true;
}
