#include "libraries/uSharedLibrary.h"

#include <dlfcn.h>

TSharedLibrary::TSharedLibrary(const char* soname) : FSoname(soname) {
    // RTLD_LOCAL: the functions are reached through the tables only, and no
    // other library's lookups are changed by this one.
    FHandle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (FHandle == nullptr) {
        const char* why = dlerror();
        throw ELibraryUnavailable("A biblioteca " + FSoname + " não pôde ser carregada" +
                                  (why != nullptr ? std::string(": ") + why : std::string()));
    }
}

TSharedLibrary::~TSharedLibrary() {
    if (FHandle != nullptr)
        dlclose(FHandle);
}

void* TSharedLibrary::Symbol(const char* name) const {
    void* symbol = dlsym(FHandle, name);
    if (symbol == nullptr)
        throw ELibraryUnavailable("A biblioteca " + FSoname + " não tem a função " + name);
    return symbol;
}
