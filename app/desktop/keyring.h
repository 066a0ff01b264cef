// The password of a host and user name in the desktop's keyring (the Secret
// Service, through QtKeychain), one entry per USER@HOST labelled
// "Cadensend: USER@HOST" ("... (job NAME)" for a job of its own), and the
// passphrases of private key files beside them. There is no
// plain-text fall-back: without a Secret Service nothing is stored at all. The entries of a job of its own
// (FileLocations().Job) are that job's alone.
#pragma once

#include <functional>
#include <string>

class QObject;

namespace keyring {

// Empty when a Secret Service runs (or can be started) on the session bus;
// otherwise why the keyring cannot be used, in words for the user.
std::string Unavailable();

enum class TFetchResult { Found, NotFound, Failed };

using TStoreDone = std::function<void(bool ok, const std::string& error)>;
using TFetchDone =
    std::function<void(TFetchResult result, const std::string& password, const std::string& error)>;

// The calls answer through the event loop; an answer that comes after the
// context object has gone is dropped.
void StorePassword(QObject* context, const std::string& host, const std::string& user,
                   const std::string& password, TStoreDone done);
// The same into the entry of the job of its own ownJob (empty: the program's
// own job), whichever job this run is: a job saved from the window.
void StoreJobPassword(QObject* context, const std::string& ownJob, const std::string& host,
                      const std::string& user, const std::string& password, TStoreDone done);
void FetchPassword(QObject* context, const std::string& host, const std::string& user, TFetchDone done);
// A password that is not stored counts as forgotten.
void ForgetPassword(QObject* context, const std::string& host, const std::string& user, TStoreDone done);

// The passphrase of a private key file, an entry of its own labelled
// "Cadensend: key FILE" (in the job of its own's entries for such a job).
void StorePassphrase(QObject* context, const std::string& keyFile, const std::string& passphrase,
                     TStoreDone done);
void FetchPassphrase(QObject* context, const std::string& keyFile, TFetchDone done);
void ForgetPassphrase(QObject* context, const std::string& keyFile, TStoreDone done);

// Runs the event loop until every call made so far has been answered, or the
// time has passed; false then. For the end of the program, so that a password
// stored just before it is not lost, and for a run without windows.
bool WaitForKeyring(int timeoutMs);

} // namespace keyring
