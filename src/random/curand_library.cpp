// cuRAND loaded by soname through the dynamic loader (see curand_library.h).
#include "curand_library.h"

#if CORVANE_CUDA_ENABLED
#include <dlfcn.h>

#include <mutex>
#include <stdexcept>
#include <string>

namespace curand_library {

namespace {

// The two-step macro expands CURAND_VER_MAJOR before quoting it; a single step would quote the
// macro's name instead of its number.
#define CORVANE_STRINGIFY_(x) #x
#define CORVANE_STRINGIFY(x) CORVANE_STRINGIFY_(x)

[[noreturn]] void refuse(const char* library, const std::string& why) {
    throw std::runtime_error(std::string("cuRAND is not available: cannot load ") + library + " (" + why +
                             "); GPU random numbers need the CUDA toolkit's cuRAND library");
}

template <typename Fn>
void resolve(void* handle, const char* library, const char* symbol, Fn& out) {
    // Clears any earlier loader error, so the dlerror read after a failed dlsym reports this
    // lookup only.
    dlerror();
    void* address = dlsym(handle, symbol);
    if (address == nullptr) {
        const char* error = dlerror();
        // When dlerror has no message, the refusal names the missing symbol instead.
        refuse(library, error ? error : std::string("no symbol ") + symbol);
    }
    out = reinterpret_cast<Fn>(address);
}

}  // namespace

// Adjacent string literals join at compile time: a major version of 10 gives "libcurand.so.10".
const char* soname() { return "libcurand.so." CORVANE_STRINGIFY(CURAND_VER_MAJOR); }

Functions load(const char* library) {
    // The handle is never closed: the entry points are used for the life of the process.
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = dlerror();
        refuse(library, error ? error : "dlopen failed");
    }
    Functions table;
    resolve(handle, library, "curandCreateGenerator", table.create_generator);
    resolve(handle, library, "curandSetPseudoRandomGeneratorSeed", table.set_seed);
    resolve(handle, library, "curandGenerateUniformDouble", table.generate_uniform_double);
    resolve(handle, library, "curandDestroyGenerator", table.destroy_generator);
    return table;
}

const Functions& functions() {
    static std::mutex mutex;
    static Functions table;
    // loaded is set only after load returns, so a load that throws leaves it false and the next
    // call tries again; the mutex keeps two first calls from loading at once.
    static bool loaded = false;
    std::lock_guard<std::mutex> lock(mutex);
    if (!loaded) {
        table = load(soname());
        loaded = true;
    }
    return table;
}

}  // namespace curand_library

#endif  // CORVANE_CUDA_ENABLED
