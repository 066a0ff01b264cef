// What a private key file says of itself before it is used: whether it is
// sealed with a passphrase, and whether it is an RSA key. OpenSSH's own
// format names its cipher and its public key in the clear; the older PEM
// files say so in their headers.
#pragma once

#include <string>

// True when the file holds a private key that needs a passphrase to be
// used. A file that cannot be read or is no key the client knows is false:
// the login says what is wrong with it.
bool KeyFileNeedsPassphrase(const std::string& path);

// The same for the text of a key file.
bool KeyTextNeedsPassphrase(const std::string& text);

// True when the file holds an RSA private key: OpenSSH's format (sealed or
// not), PEM, or open PKCS#8. A sealed PKCS#8 key hides its type: false.
bool KeyFileIsRsa(const std::string& path);

// The same for the text of a key file.
bool KeyTextIsRsa(const std::string& text);
