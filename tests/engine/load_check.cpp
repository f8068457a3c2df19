// load_check LIBRARY: loads a built engine library the way the engine does (dlopen, or LoadLibrary on
// Windows), calls ironquay_init with the interface test host, runs every initialisation level up and back
// down, and says what it registered. For the places no engine runs: an old system's C library, Wine.
// Exit 0 when the library loaded, registered classes, handed the editor its class reference and printed
// nothing; 1 otherwise.
#include "interface_host.h"

#include <cstdio>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace check = ironquay::engine_check;

namespace {

// The platform's loader behind three calls; the error text is the loader's own.
struct Library {
    void *handle = nullptr;
    std::string error;

    explicit Library(const char *p_path) {
#ifdef _WIN32
        // The engine loads its extensions by wide name; a short ASCII path is enough for this check.
        handle = reinterpret_cast<void *>(LoadLibraryA(p_path));
        if (!handle) {
            error = "LoadLibrary failed, error " + std::to_string(GetLastError());
        }
#else
        handle = dlopen(p_path, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            error = dlerror();
        }
#endif
    }
    void *symbol(const char *p_name) const {
#ifdef _WIN32
        return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(handle), p_name));
#else
        return dlsym(handle, p_name);
#endif
    }
    void close() {
#ifdef _WIN32
        FreeLibrary(static_cast<HMODULE>(handle));
#else
        dlclose(handle);
#endif
        handle = nullptr;
    }
};

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: load_check LIBRARY\n");
        return 2;
    }
    check::reset();
    Library library(argv[1]);
    if (!library.handle) {
        std::printf("load_check: %s did not load: %s\n", argv[1], library.error.c_str());
        return 1;
    }
    auto entry = reinterpret_cast<GDExtensionInitializationFunction>(library.symbol("ironquay_init"));
    if (!entry) {
        std::printf("load_check: %s exports no ironquay_init\n", argv[1]);
        return 1;
    }
    GDExtensionInitialization init{};
    if (!entry(check::get_proc_address, check::library_token(), &init) || !init.initialize || !init.deinitialize) {
        std::printf("load_check: ironquay_init of %s refused to start\n", argv[1]);
        return 1;
    }
    std::string names;
    for (int level = 0; level < GDEXTENSION_MAX_INITIALIZATION_LEVEL; ++level) {
        check::initialize(init, static_cast<GDExtensionInitializationLevel>(level));
    }
    const size_t registered = check::engine().classes.size();
    for (const check::ClassRecord &c : check::engine().classes) {
        names += (names.empty() ? "" : " ") + c.name;
    }
    for (int level = GDEXTENSION_MAX_INITIALIZATION_LEVEL - 1; level >= 0; --level) {
        check::deinitialize(init, static_cast<GDExtensionInitializationLevel>(level));
    }
    const size_t left = check::engine().classes.size();
    library.close();
    for (const std::string &m : check::engine().messages) {
        std::printf("load_check: the library printed: %s\n", m.c_str());
    }
    const size_t reference = check::engine().class_reference.size();
    const bool ok = registered > 0 && left == 0 && reference > 0 && check::engine().messages.empty();
    std::printf("load_check: %s %s: ironquay_init registered %zu classes (%s), %zu bytes of class reference, "
                "%zu left after unloading\n",
                ok ? "ok" : "FAIL", argv[1], registered, names.c_str(), reference, left);
    return ok ? 0 : 1;
}
