// Loading a plugin's shared library the same way on Linux and, cross-built, under Wine.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

// Every handle these helpers return or take is a plain pointer; a null return means the load or
// lookup failed.
inline void* openLibrary(const char* path)
{
#ifdef _WIN32
    return reinterpret_cast<void*>(LoadLibraryA(path));
#else
    // RTLD_NOW resolves every undefined symbol at load, so a missing one fails here; RTLD_LOCAL
    // keeps the plugin's symbols out of later lookups.
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
#endif
}

inline void* librarySymbol(void* library, const char* name)
{
#ifdef _WIN32
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
#else
    return dlsym(library, name);
#endif
}

inline void closeLibrary(void* library)
{
#ifdef _WIN32
    FreeLibrary(static_cast<HMODULE>(library));
#else
    dlclose(library);
#endif
}

inline const char* libraryError()
{
#ifdef _WIN32
    // Windows gets a fixed text, with no detail about the failure.
    return "LoadLibrary failed";
#else
    // dlerror describes the latest dl failure and returns null when none happened since its last
    // call.
    return dlerror();
#endif
}
