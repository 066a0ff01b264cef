/*
 * Replaces OpenSSL's certificate check with one that collects problems and can accept a pinned
 * certificate. InstallCertificateCheck sets it up once per context; AttachVerification must then
 * run for each connection before its handshake, hanging the TTlsVerification on the SSL object,
 * where CheckCertificate and NoteProblem find it again. The verdict is left in its Peer, from
 * which CertificateFailureText builds the message.
 */
#include "TlsVerify.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>

namespace {

// Enough to name every distinct problem of a real chain; a hostile chain
// cannot grow the list without end.
constexpr std::size_t kMaxProblems = 8;

// Registered on first use and the same from then on, so that storing and looking up the
// verification use one slot.
int VerificationIndex() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

TTlsVerification* VerificationOf(X509_STORE_CTX* store) {
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    if (ssl == nullptr)
        return nullptr;
    return static_cast<TTlsVerification*>(SSL_get_ex_data(ssl, VerificationIndex()));
}

std::string NameOf(X509* certificate) {
    return certificate != nullptr ? DistinguishedName(X509_get_subject_name(certificate)) : "(unknown)";
}

std::string IssuerOf(X509* certificate) {
    return certificate != nullptr ? DistinguishedName(X509_get_issuer_name(certificate)) : "(unknown)";
}

std::string ProblemText(int code, int depth, X509* certificate, const std::string& host) {
    // Depth 0 is the server's own certificate, the "it" of the finished message; a higher depth is
    // a certificate above it in the chain, which is named.
    const std::string which = depth == 0 ? "it" : "the issuing certificate " + NameOf(certificate);
    switch (code) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return which + " has expired (valid until " +
               CertificateTimeText(certificate ? X509_get0_notAfter(certificate) : nullptr) + ")";
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return which + " is not yet valid (valid from " +
               CertificateTimeText(certificate ? X509_get0_notBefore(certificate) : nullptr) + ")";
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        return "it is self-signed";
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return "its issuer is unknown (the chain ends in the untrusted root " + NameOf(certificate) + ")";
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return "its issuer is unknown (" + IssuerOf(certificate) + ")";
    case X509_V_ERR_HOSTNAME_MISMATCH:
        return "it is not valid for the name " + host;
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return "it is not valid for the address " + host;
    case X509_V_ERR_CERT_REVOKED:
        return which + " has been revoked";
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        return which + " has an invalid signature";
    default:
        return which + ": " + X509_verify_cert_error_string(code);
    }
}

// Notes what is wrong and lets the check go on, so that all of it is known.
int NoteProblem(int ok, X509_STORE_CTX* store) {
    if (ok == 1)
        return 1;
    TTlsVerification* verification = VerificationOf(store);
    if (verification == nullptr)
        return 0;
    const std::string text =
        ProblemText(X509_STORE_CTX_get_error(store), X509_STORE_CTX_get_error_depth(store),
                    X509_STORE_CTX_get_current_cert(store), verification->Host);
    auto& problems = verification->Problems;
    // Different codes can give the same text: a lone certificate from an unknown issuer typically
    // raises two of the issuer errors, and the reader should see one.
    if (problems.size() < kMaxProblems && std::find(problems.begin(), problems.end(), text) == problems.end())
        problems.push_back(text);
    return 1;
}

std::string JoinProblems(const std::vector<std::string>& problems) {
    std::string text;
    for (const std::string& problem : problems) {
        if (!text.empty())
            text += "; ";
        text += problem;
    }
    return text;
}

// Returns 1 to accept the certificate and 0 to end the handshake. The error code set in the store
// becomes the connection's verify result, so each outcome must leave a matching one.
int CheckCertificate(X509_STORE_CTX* store, void*) {
    TTlsVerification* verification = VerificationOf(store);
    if (verification == nullptr) {
        X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
        return 0;
    }
    verification->Problems.clear();
    X509_STORE_CTX_set_verify_cb(store, NoteProblem);
    const int verified = X509_verify_cert(store);
    const int lastError = X509_STORE_CTX_get_error(store);
    TTlsCertificateInfo& peer = verification->Peer;
    peer = DescribeCertificate(X509_STORE_CTX_get0_cert(store), verification->Host);
    // A result of 1 alone proves nothing, because NoteProblem lets the check pass over problems;
    // the list must be empty too.
    if (verified == 1 && verification->Problems.empty()) {
        peer.Trusted = true;
        return 1;
    }
    // Both sides are in colon form, so plain equality is enough. The error is reset to X509_V_OK
    // because the problems noted before would otherwise remain as the verify result.
    if (!verification->Pin.empty() && peer.Sha256Fingerprint == verification->Pin) {
        peer.Trusted = true;
        peer.TrustedByPin = true;
        X509_STORE_CTX_set_error(store, X509_V_OK);
        return 1;
    }
    // The check can also fail without NoteProblem having recorded anything; the store's own error
    // then supplies the text.
    if (verification->Problems.empty())
        verification->Problems.push_back(X509_verify_cert_error_string(lastError));
    if (!verification->Pin.empty())
        verification->Problems.push_back("it does not match the pinned fingerprint");
    peer.Problem = JoinProblems(verification->Problems);
    // A rejection must never carry X509_V_OK, so a general code stands in when the check left
    // none.
    X509_STORE_CTX_set_error(store, lastError != X509_V_OK ? lastError : X509_V_ERR_CERT_REJECTED);
    return 0;
}

} // namespace

void InstallCertificateCheck(SSL_CTX* context) {
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(context, CheckCertificate, nullptr);
}

// The SSL object stores only the pointer, so the verification must outlive every handshake on it.
// Host has to be filled in beforehand, as it is copied into the parameters here.
bool AttachVerification(SSL* ssl, TTlsVerification* verification) {
    if (SSL_set_ex_data(ssl, VerificationIndex(), verification) != 1)
        return false;
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    X509_VERIFY_PARAM_set_hostflags(param, HostCheckFlags());
    // An address is matched against the certificate's IP entries and is not sent as the server
    // name, since that TLS extension carries host names only.
    if (HostIsAddress(verification->Host))
        return X509_VERIFY_PARAM_set1_ip_asc(param, verification->Host.c_str()) == 1;
    return X509_VERIFY_PARAM_set1_host(param, verification->Host.c_str(), verification->Host.size()) == 1 &&
           SSL_set_tlsext_host_name(ssl, verification->Host.c_str()) == 1;
}

std::string CertificateFailureText(const TTlsCertificateInfo& peer) {
    std::string text = "The server's certificate is not trusted";
    if (!peer.Problem.empty())
        text += ": " + peer.Problem;
    if (!peer.Sha256Fingerprint.empty())
        text += ". SHA-256 fingerprint: " + peer.Sha256Fingerprint;
    return text;
}
