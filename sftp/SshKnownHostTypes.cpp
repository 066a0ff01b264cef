#include "SshKnownHostTypes.h"

#include <openssl/evp.h>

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

std::string Base64Decode(const std::string& text) {
    if (text.empty() || text.size() % 4 != 0)
        return "";
    std::string out(text.size() / 4 * 3, '\0');
    const int length =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (length < 0)
        return "";
    const std::size_t padding = static_cast<std::size_t>(std::count(text.end() - 2, text.end(), '='));
    out.resize(static_cast<std::size_t>(length) - padding);
    return out;
}

std::string Base64Encode(const unsigned char* data, std::size_t length) {
    std::string out((length + 2) / 3 * 4 + 1, '\0');
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(length));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

// "|1|salt|hash": the HMAC-SHA1 of the name under the salt.
bool HashedNameMatches(const std::string& field, const std::string& name) {
    const std::size_t bar = field.find('|', 3);
    if (field.rfind("|1|", 0) != 0 || bar == std::string::npos)
        return false;
    const std::string salt = Base64Decode(field.substr(3, bar - 3));
    if (salt.empty())
        return false;
    unsigned char digest[EVP_MAX_MD_SIZE];
    std::size_t length = 0;
    if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA1", nullptr, salt.data(), salt.size(),
                  reinterpret_cast<const unsigned char*>(name.data()), name.size(), digest, sizeof digest,
                  &length) == nullptr)
        return false;
    return Base64Encode(digest, length) == field.substr(bar + 1);
}

bool NamesHost(const std::string& field, const std::string& name) {
    if (field.rfind("|1|", 0) == 0)
        return HashedNameMatches(field, name);
    std::istringstream names(field);
    std::string one;
    while (std::getline(names, one, ','))
        if (one == name)
            return true;
    return false;
}

} // namespace

std::vector<std::string> KnownHostKeyTypes(const std::vector<std::string>& files, const std::string& host,
                                           int port) {
    const std::string name = port == 22 ? host : "[" + host + "]:" + std::to_string(port);
    std::vector<std::string> types;
    for (const std::string& file : files) {
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string hosts, type;
            if (!(fields >> hosts >> type) || hosts.empty() || hosts[0] == '#' || hosts[0] == '@')
                continue;
            if (NamesHost(hosts, name) && std::find(types.begin(), types.end(), type) == types.end())
                types.push_back(type);
        }
    }
    return types;
}

std::string HostKeyPreference(const std::vector<std::string>& knownTypes,
                              const std::vector<std::string>& supported) {
    std::vector<std::string> order;
    const auto add = [&](const std::string& method) {
        if (std::find(supported.begin(), supported.end(), method) != supported.end() &&
            std::find(order.begin(), order.end(), method) == order.end())
            order.push_back(method);
    };
    for (const std::string& type : knownTypes) {
        // An RSA key is known by its key type; the algorithms that use it are three.
        if (type == "ssh-rsa") {
            add("rsa-sha2-512");
            add("rsa-sha2-256");
        }
        add(type);
    }
    for (const char* method : kOpenSshOrder)
        add(method);
    std::string list;
    for (const std::string& method : order)
        list += (list.empty() ? "" : ",") + method;
    return list;
}
