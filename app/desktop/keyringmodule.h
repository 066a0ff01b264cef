// What the keyring module (libcadensend-keyring.so: QtDBus, QtKeychain and
// the session bus's library) offers the program, which loads it at the first
// call that needs the keyring (keyring.h), so that a run given its password
// maps none of them. Program and module come from one build; the entry
// answers only the version it was built with.
#pragma once

#include "keyring.h"

#include <string>

namespace keyring {

// An entry is the service of ownJob (empty: the program's own job) and a key:
// "USER@HOST" for a password, "key FILE" for a key file's passphrase.
struct TKeyringModule {
    std::string (*Unavailable)();
    void (*Store)(QObject* context, const std::string& ownJob, const std::string& key,
                  const std::string& secret, TStoreDone done);
    void (*Fetch)(QObject* context, const std::string& ownJob, const std::string& key, TFetchDone done);
    void (*Forget)(QObject* context, const std::string& ownJob, const std::string& key, TStoreDone done);
    bool (*Wait)(int timeoutMs);
};

} // namespace keyring

#ifndef CADENSEND_MODULE_EXPORT
#define CADENSEND_MODULE_EXPORT
#endif

// The module's table, or nullptr when version is not its own.
extern "C" CADENSEND_MODULE_EXPORT const keyring::TKeyringModule*
cadensend_keyring_module(const char* version);
