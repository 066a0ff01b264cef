/*
 * Turns the known_hosts entries of a host into an ordered, comma-separated list of host key
 * algorithms. The first function collects the key types in file order, and the second puts them
 * ahead of the default order. Both drop duplicates, so the first mention of a type fixes its
 * place.
 */
#include "SshKnownHostTypes.h"

#include "SshKnownHostNames.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {

// OpenSSH's default order of host key algorithms (without certificates).
const char* const kOpenSshOrder[] = {"ssh-ed25519",
                                     "ecdsa-sha2-nistp256",
                                     "ecdsa-sha2-nistp384",
                                     "ecdsa-sha2-nistp521",
                                     "rsa-sha2-512",
                                     "rsa-sha2-256",
                                     "ssh-rsa",
                                     "ssh-dss"};

} // namespace

std::vector<std::string> KnownHostKeyTypes(const std::vector<std::string>& files, const std::string& host,
                                           int port) {
    const std::string name = KnownHostName(host, port);
    std::vector<std::string> types;
    for (const std::string& file : files) {
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string hosts, type;
            // Marker lines are left out, so a type found only on a @revoked or @cert-authority
            // line is not reported as known.
            if (!(fields >> hosts >> type) || hosts.empty() || hosts[0] == '#' || hosts[0] == '@')
                continue;
            if (KnownHostFieldNames(hosts, name) &&
                std::find(types.begin(), types.end(), type) == types.end())
                types.push_back(type);
        }
    }
    return types;
}

std::string HostKeyPreference(const std::vector<std::string>& knownTypes,
                              const std::vector<std::string>& supported) {
    std::vector<std::string> order;
    // Unsupported methods are dropped here, whichever list they come from.
    const auto add = [&](const std::string& method) {
        if (std::find(supported.begin(), supported.end(), method) != supported.end() &&
            std::find(order.begin(), order.end(), method) == order.end())
            order.push_back(method);
    };
    for (const std::string& type : knownTypes) {
        // An RSA key is known by its key type; the algorithms that use it are three.
        if (type == "ssh-rsa") {
            // The SHA-2 algorithms go before ssh-rsa itself: with ssh-rsa known and ssh-ed25519,
            // rsa-sha2-512 and ssh-rsa supported, the result is
            // "rsa-sha2-512,ssh-rsa,ssh-ed25519".
            add("rsa-sha2-512");
            add("rsa-sha2-256");
        }
        add(type);
    }
    for (const char* method : kOpenSshOrder)
        add(method);
    // The list stays empty when no known or default method is supported.
    std::string list;
    for (const std::string& method : order)
        list += (list.empty() ? "" : ",") + method;
    return list;
}
