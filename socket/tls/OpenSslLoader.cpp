// Loads the OpenSSL module at its first use, from the library folder beside
// the program's own (bin/../lib/cadensend), and else by its name alone (the
// run path, LD_LIBRARY_PATH). A run path on the program itself would make
// the loader search it for every library at every start.
#include "OpenSslModule.h"

#include <climits>
#include <dlfcn.h>
#include <mutex>
#include <unistd.h>

namespace {

constexpr const char* kModuleName = "libcadensend-openssl.so";
constexpr const char* kEntryName = "cadensend_openssl_module";

struct TLoaded {
    TOpenSslModule* Module = nullptr;
    std::string Failure;
};

std::string BesideProgram() {
    char program[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", program, sizeof program - 1);
    if (length <= 0)
        return {};
    const std::string path(program, static_cast<std::size_t>(length));
    return path.substr(0, path.rfind('/') + 1) + CADENSEND_MODULE_FROM_PROGRAM + "/" + kModuleName;
}

TLoaded Load() {
    TLoaded loaded;
    const std::string beside = BesideProgram();
    void* handle = beside.empty() ? nullptr : ::dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        handle = ::dlopen(kModuleName, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        loaded.Failure =
            std::string("the TLS module could not be loaded: ") + (why != nullptr ? why : kModuleName);
        return loaded;
    }
    using TEntry = TOpenSslModule* (*)(const char*);
    auto entry = reinterpret_cast<TEntry>(::dlsym(handle, kEntryName));
    loaded.Module = entry != nullptr ? entry(CADENSEND_VERSION) : nullptr;
    if (loaded.Module == nullptr)
        loaded.Failure = std::string("the TLS module ") + kModuleName + " is not the one of this version (" +
                         CADENSEND_VERSION + ")";
    return loaded;
}

} // namespace

TOpenSslModule* OpenSslModule(std::string* error) {
    static std::once_flag once;
    static TLoaded loaded;
    std::call_once(once, [] { loaded = Load(); });
    if (loaded.Module == nullptr && error != nullptr)
        *error = loaded.Failure;
    return loaded.Module;
}
