// The keyring's calls, forwarded to the keyring module, which is loaded at
// the first of them that needs it: from beside the program (a copy run from
// its own folder), else from the library folder beside the program's own
// (bin/../lib/cadensend, as built and as installed), else by its name alone.
#include "keyring.h"

#include "filelocations.h"
#include "keyringmodule.h"

#include <QTimer>

#include <climits>
#include <dlfcn.h>
#include <unistd.h>
#include <utility>

namespace keyring {

namespace {

constexpr const char* kModuleName = "libcadensend-keyring.so";
constexpr const char* kEntryName = "cadensend_keyring_module";

// The outcome of the single load attempt. Tried with a null Module means it failed for the rest of
// the run, and Failure then holds the reason that the calls report.
struct TLoaded {
    bool Tried = false;
    const TKeyringModule* Module = nullptr;
    std::string Failure;
};

TLoaded& Loaded() {
    static TLoaded loaded;
    return loaded;
}

// readlink does not terminate its text, so the returned length builds the string. The last slash
// is kept: "/opt/app/bin/prog" gives "/opt/app/bin/". The result is empty when the link cannot be
// read.
std::string ProgramFolder() {
    char program[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", program, sizeof program - 1);
    if (length <= 0)
        return {};
    const std::string path(program, static_cast<std::size_t>(length));
    return path.substr(0, path.rfind('/') + 1);
}

// RTLD_NOW resolves the symbols at once, so a module that lacks a library or a function fails
// here, where dlerror can explain it, and not in the middle of a later call. The handle is not
// closed anywhere, because the function table must stay valid until the program ends.
void* Open() {
    const std::string folder = ProgramFolder();
    for (const std::string& candidate :
         {folder + kModuleName, folder + CADENSEND_MODULE_FROM_PROGRAM + "/" + kModuleName}) {
        // With no program folder the candidates would be relative to the current directory, so
        // they are passed over and the bare name goes to the loader's own search.
        if (folder.empty() || ::access(candidate.c_str(), F_OK) != 0)
            continue;
        if (void* handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL))
            return handle;
        return nullptr; // the one found does not load: its reason is kept
    }
    return ::dlopen(kModuleName, RTLD_NOW | RTLD_LOCAL);
}

const TKeyringModule* Module() {
    TLoaded& loaded = Loaded();
    // The exchange marks the attempt as made before it starts. A failed load is therefore not
    // repeated, even if the module file appears later in the run.
    if (std::exchange(loaded.Tried, true))
        return loaded.Module;
    void* handle = Open();
    if (handle == nullptr) {
        // dlerror hands out its reason once and then clears it, so the text is copied into Failure
        // right away.
        const char* why = ::dlerror();
        loaded.Failure =
            std::string("The keyring module could not be loaded: ") + (why != nullptr ? why : kModuleName);
        return nullptr;
    }
    using TEntry = const TKeyringModule* (*)(const char*);
    const auto entry = reinterpret_cast<TEntry>(::dlsym(handle, kEntryName));
    // A missing entry function and an entry that rejects the version both leave Module null and
    // share the message below.
    loaded.Module = entry != nullptr ? entry(CADENSEND_VERSION) : nullptr;
    if (loaded.Module == nullptr)
        loaded.Failure = std::string("The keyring module ") + kModuleName +
                         " is not the one of this version (" + CADENSEND_VERSION + ").";
    return loaded.Module;
}

// Without the module every call fails, answering through the loop as the
// keyring itself would.
void FailLater(QObject* context, std::function<void(const std::string&)> fail) {
    // The context object is the timer's receiver, so the callback is dropped if that object goes
    // first. Failure is read only when the callback runs, which is sound because it does not
    // change after the one load attempt.
    QTimer::singleShot(0, context, [fail = std::move(fail)] { fail(Loaded().Failure); });
}

std::string KeyOf(const std::string& host, const std::string& user) {
    return user + "@" + host;
}

std::string KeyOfKeyFile(const std::string& keyFile) {
    // The prefix keeps a key file's passphrase apart from the USER@HOST entries of the same
    // service.
    return "key " + keyFile;
}

// Takes the job as an argument, where Fetch and Forget use this run's own, because
// StoreJobPassword may write for a different job.
void Store(QObject* context, const std::string& ownJob, const std::string& key, const std::string& secret,
           TStoreDone done) {
    // The return matters: done is moved into the module's call here, and the fall-back below may
    // move it only when this branch was not taken.
    if (const TKeyringModule* module = Module())
        return module->Store(context, ownJob, key, secret, std::move(done));
    FailLater(context, [done = std::move(done)](const std::string& failure) { done(false, failure); });
}

void Fetch(QObject* context, const std::string& key, TFetchDone done) {
    if (const TKeyringModule* module = Module())
        return module->Fetch(context, FileLocations().Job, key, std::move(done));
    FailLater(context, [done = std::move(done)](const std::string& failure) {
        done(TFetchResult::Failed, "", failure);
    });
}

void Forget(QObject* context, const std::string& key, TStoreDone done) {
    if (const TKeyringModule* module = Module())
        return module->Forget(context, FileLocations().Job, key, std::move(done));
    FailLater(context, [done = std::move(done)](const std::string& failure) { done(false, failure); });
}

} // namespace

std::string Unavailable() {
    // Even this question loads the module and so uses up the one attempt; a failed load is then
    // itself the answer.
    const TKeyringModule* module = Module();
    return module != nullptr ? module->Unavailable() : Loaded().Failure;
}

void StorePassword(QObject* context, const std::string& host, const std::string& user,
                   const std::string& password, TStoreDone done) {
    Store(context, FileLocations().Job, KeyOf(host, user), password, std::move(done));
}

void StoreJobPassword(QObject* context, const std::string& ownJob, const std::string& host,
                      const std::string& user, const std::string& password, TStoreDone done) {
    Store(context, ownJob, KeyOf(host, user), password, std::move(done));
}

void StorePassphrase(QObject* context, const std::string& keyFile, const std::string& passphrase,
                     TStoreDone done) {
    Store(context, FileLocations().Job, KeyOfKeyFile(keyFile), passphrase, std::move(done));
}

void FetchPassword(QObject* context, const std::string& host, const std::string& user, TFetchDone done) {
    Fetch(context, KeyOf(host, user), std::move(done));
}

void FetchPassphrase(QObject* context, const std::string& keyFile, TFetchDone done) {
    Fetch(context, KeyOfKeyFile(keyFile), std::move(done));
}

void ForgetPassword(QObject* context, const std::string& host, const std::string& user, TStoreDone done) {
    Forget(context, KeyOf(host, user), std::move(done));
}

void ForgetPassphrase(QObject* context, const std::string& keyFile, TStoreDone done) {
    Forget(context, KeyOfKeyFile(keyFile), std::move(done));
}

// No call made, nothing to wait for: the module is not loaded for it.
bool WaitForKeyring(int timeoutMs) {
    const TLoaded& loaded = Loaded();
    return loaded.Module == nullptr || loaded.Module->Wait(timeoutMs);
}

} // namespace keyring
