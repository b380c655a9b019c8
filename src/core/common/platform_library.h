// Loading a shared library (a primitive plugin, the picture module) and the
// program's own folder: dlopen and /proc/self/exe on Linux, LoadLibraryW and
// GetModuleFileNameW on Windows.
#pragma once

#include <string>

namespace avalanche::platform {

// Loads the library at path (UTF-8) with all its symbols bound now and kept
// to itself. A path without a folder is looked up in the current folder, not
// on the system's search path. Null on failure, with error set to the
// system's text, which names the file as the caller wrote it.
void* LoadLibraryAt(const std::string& path, std::string& error);

// The address of the exported symbol name, null when there is none.
void* FindSymbol(void* library, const char* name);

// Unloads a library LoadLibraryAt returned; returns 0 on success.
int UnloadLibrary(void* library);

// The folder of the running program, without a trailing separator; empty
// when the system does not say.
std::string ProgramFolder();

}  // namespace avalanche::platform
