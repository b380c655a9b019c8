// A library the process has already loaded, looked up without loading it
// again: for tests that check what the loader holds and that call a test
// library's extra functions.
#pragma once

#include <string>

#if defined(_WIN32)
#include <windows.h>

#include "core/common/platform_files.h"
#else
#include <dlfcn.h>
#endif

namespace avalanche::testing {

// The file name ending of a loadable library: ".so", ".dll" on Windows.
#if defined(_WIN32)
inline constexpr const char* kLibrarySuffix = ".dll";
#else
inline constexpr const char* kLibrarySuffix = ".so";
#endif

// The library at path while the process holds it, else null; the handle
// goes with ReleaseLoaded.
inline void* FindLoaded(const std::string& path) {
#if defined(_WIN32)
  HMODULE module = nullptr;
  // Held like dlopen's reference, so that it lasts until ReleaseLoaded.
  if (!::GetModuleHandleExW(0, platform::Wide(path).c_str(), &module)) return nullptr;
  return reinterpret_cast<void*>(module);
#else
  return dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
#endif
}

inline void ReleaseLoaded(void* library) {
#if defined(_WIN32)
  ::FreeLibrary(static_cast<HMODULE>(library));
#else
  dlclose(library);
#endif
}

inline void* SymbolOf(void* library, const char* name) {
#if defined(_WIN32)
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
#else
  return dlsym(library, name);
#endif
}

}  // namespace avalanche::testing
