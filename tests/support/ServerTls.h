#pragma once

// FTP over TLS on a real test server: the certificate it presents, whether
// it refuses to work without TLS, and whether TLS is implicit.

#include <string>

struct ServerTls {
    // PEM files readable by root: the server's certificate (its issuer's may
    // follow) and its key. Both empty: the server offers no TLS.
    std::string certificate;
    std::string key;
    // Logins and data connections in plain text are refused (vsftpd's
    // force_local_logins_ssl and force_local_data_ssl, proftpd's TLSRequired
    // on, pure-ftpd's -Y 3); not pyftpdlib.
    bool force = false;
    // Implicit FTP over TLS: the control connection is TLS from its first
    // byte, with no AUTH TLS (vsftpd's implicit_ssl, pyftpdlib through the
    // test server's own wrapper, proftpd's UseImplicitSSL; not pure-ftpd).
    bool implicit = false;
    // Data connections may start TLS sessions of their own instead of
    // resuming the control connection's (proftpd's NoSessionReuseRequired);
    // proftpd only.
    bool resumeOptional = false;
    // TLS 1.2 and nothing newer (proftpd's TLSProtocol TLSv1.2), as many
    // servers still run: sessions resume by TLS 1.2's own means; proftpd only.
    bool tls12Only = false;

    bool Enabled() const { return !certificate.empty(); }
};
