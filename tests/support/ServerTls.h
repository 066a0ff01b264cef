#pragma once

// Explicit FTP over TLS on a real test server: the certificate it presents
// and whether it refuses to work without TLS.

#include <string>

struct ServerTls {
    // PEM files readable by root: the server's certificate (its issuer's may
    // follow) and its key. Both empty: the server offers no TLS.
    std::string certificate;
    std::string key;
    // Logins and data connections in plain text are refused (vsftpd's
    // force_local_logins_ssl and force_local_data_ssl); vsftpd only.
    bool force = false;

    bool Enabled() const { return !certificate.empty(); }
};
