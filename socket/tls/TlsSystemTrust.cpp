/*
 * Chooses how a context finds the system's certificates: by folder lookup alone if a searched
 * folder holds at least one hashed name, otherwise through OpenSSL's default file and folder
 * together.
 */
#include "TlsSystemTrust.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

// "1a2b3c4d.0": a name the folder lookup finds certificates by.
bool IsHashedName(const std::string& name) {
    // Eight hexadecimal digits, a dot, then decimal digits only: "1a2b3c4d.0" passes, while
    // "1a2b3c4d.r0", the form used for revocation lists, does not.
    if (name.size() < 10 || name[8] != '.')
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (i != 8 && !(i < 8 ? std::isxdigit(c) : std::isdigit(c)))
            return false;
    }
    return true;
}

bool HoldsHashedCertificates(const std::string& folder) {
    // With the error_code overloads a missing or unreadable folder throws nothing and simply
    // counts as not hashed.
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        if (IsHashedName(it->path().filename().string()))
            return true;
    }
    return false;
}

// The folders the lookup searches: SSL_CERT_DIR (a list) or the built-in one.
bool SystemFolderIsHashed() {
    const char* listed = std::getenv(X509_get_default_cert_dir_env());
    const std::string folders = listed != nullptr ? listed : X509_get_default_cert_dir();
    std::size_t start = 0;
    while (start <= folders.size()) {
        const std::size_t colon = folders.find(':', start);
        const std::size_t stop = colon == std::string::npos ? folders.size() : colon;
        // Skips empty entries: in "/a::/b" the second entry has stop equal to start, and the
        // search moves on to "/b".
        if (stop > start && HoldsHashedCertificates(folders.substr(start, stop - start)))
            return true;
        start = stop + 1;
    }
    return false;
}

} // namespace

bool LoadSystemTrust(SSL_CTX* context) {
    if (std::getenv(X509_get_default_cert_file_env()) == nullptr && SystemFolderIsHashed())
        return SSL_CTX_set_default_verify_dir(context) == 1;
    return SSL_CTX_set_default_verify_paths(context) == 1;
}
