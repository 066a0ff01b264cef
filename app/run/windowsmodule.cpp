#include "windowsmodule.h"

#include "exitcodes.h"

#include <dlfcn.h>

#include <filesystem>
#include <iostream>
#include <system_error>

namespace {

namespace fs = std::filesystem;

constexpr const char* kModuleName = "cadensend-windows.so";
constexpr const char* kEntry = "CadensendRunWithWindows";

using TEntry = int (*)(int* argc, char** argv, const TRunOptions* run);

// The module of this program's own build or installation, never one found
// by the loader's search path.
fs::path ModulePath() {
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    const fs::path dir = program.parent_path();
    const fs::path installed = dir / CADENSEND_MODULE_FROM_PROGRAM / kModuleName;
    for (const fs::path& candidate : {dir / kModuleName, installed})
        if (fs::is_regular_file(candidate, error))
            return candidate;
    return installed;
}

} // namespace

int RunWindowsModule(int& argc, char** argv, const TRunOptions& run) {
    const fs::path path = ModulePath();
    void* module = path.empty() ? nullptr : ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* reason = ::dlerror();
        std::cerr << "cadensend: the windows cannot be loaded ("
                  << (reason != nullptr ? reason : path.string()) << "); --headless runs without them.\n";
        return kExitUsage;
    }
    const auto entry = reinterpret_cast<TEntry>(::dlsym(module, kEntry));
    if (entry == nullptr) {
        std::cerr << "cadensend: " << path.string() << " is not this program's windows.\n";
        return kExitUsage;
    }
    // The module stays loaded to the end: its objects' destructors may run
    // at exit.
    return entry(&argc, argv, &run);
}
