/*
 * Makes the account a test server serves: random text from the kernel's source becomes both the
 * password and the salt it is hashed with, and the ids of nobody come from the system's user
 * database.
 */
#include "support/ServerAccount.h"

#include <crypt.h>
#include <fstream>
#include <pwd.h>

namespace {

std::string RandomAlphanumerics(std::size_t count) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::ifstream random("/dev/urandom", std::ios::binary);
    std::string text;
    while (text.size() < count && random) {
        // At a read failure get() yields EOF, which turns into 255 here and is dropped by the test
        // below, so an error never adds a letter.
        const unsigned char byte = static_cast<unsigned char>(random.get());
        if (byte < 248) // 248 = 4 * 62: no letter comes up more often than another
            text += kAlphabet[byte % 62];
    }
    return text;
}

} // namespace

std::string RandomPassword() {
    return RandomAlphanumerics(24);
}

std::string CryptHash(const std::string& password) {
    const std::string salt = "$6$" + RandomAlphanumerics(16) + "$";
    crypt_data data{};
    const char* hash = crypt_r(password.c_str(), salt.c_str(), &data);
    // crypt_r may also report failure with a string that starts with '*', so null alone is not
    // enough.
    if (hash == nullptr || hash[0] != '$')
        return {};
    return hash;
}

bool NobodyUser(SystemUser* user, std::string* error) {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (getpwnam_r("nobody", &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr) {
        *error = "the system has no user nobody";
        return false;
    }
    user->uid = entry.pw_uid;
    user->gid = entry.pw_gid;
    return true;
}
