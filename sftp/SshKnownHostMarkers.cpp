/*
 * Looks up marker lines in a list of known_hosts files and returns the first file, in list order,
 * that holds a matching one. Both lookups pass their own test to one shared reader, which splits a
 * line into its fields. A file that cannot be opened yields no lines and so counts as having no
 * match.
 */
#include "SshKnownHostMarkers.h"

#include "SshKnownHostNames.h"

#include <fstream>
#include <sstream>

namespace {

struct TMarkedLine {
    std::string marker, hosts, type, key;
};

// The first marked line of a file for which wanted() holds.
template <typename Wanted> bool AnyMarkedLine(const std::string& file, const Wanted& wanted) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        TMarkedLine marked;
        // The marker must be the line's first character; a line with fewer than four fields is
        // skipped, and text after the key is ignored.
        if (line.empty() || line[0] != '@' ||
            !(fields >> marked.marker >> marked.hosts >> marked.type >> marked.key))
            continue;
        if (wanted(marked))
            return true;
    }
    return false;
}

} // namespace

std::string KnownHostRevokingFile(const std::vector<std::string>& files, const std::string& keyBase64) {
    for (const std::string& file : files) {
        // Whatever hosts the line names: a revoked key is nobody's.
        if (AnyMarkedLine(file, [&](const TMarkedLine& line) {
                return line.marker == "@revoked" && line.key == keyBase64;
            }))
            return file;
    }
    return "";
}

std::string KnownHostAuthorityFile(const std::vector<std::string>& files, const std::string& host, int port) {
    const std::string name = KnownHostName(host, port);
    for (const std::string& file : files) {
        if (AnyMarkedLine(file, [&](const TMarkedLine& line) {
                return line.marker == "@cert-authority" && KnownHostPatternsMatch(line.hosts, name);
            }))
            return file;
    }
    return "";
}
