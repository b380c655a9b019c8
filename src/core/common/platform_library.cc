/*
 * Loads shared libraries, finds their symbols and locates the running program, with one
 * implementation for Windows and one over dlopen and /proc. A handle from LoadLibraryAt is what
 * FindSymbol and UnloadLibrary take, and addresses found through it must not be used once the
 * library is unloaded. Both loaders first make sure the path names a folder, then turn a failure
 * into text that starts from the caller's path or mentions the file.
 */
#include "core/common/platform_library.h"

#include <vector>

#include "core/common/platform_files.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace avalanche::platform {

#if defined(_WIN32)

namespace {

// FormatMessageW allocates the text itself, hence the LocalFree. If it finds no message, text
// stays null and the numbered fallback is returned.
std::string SystemMessage(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<LPWSTR>(&text),
      0, nullptr);
  std::wstring message = length > 0 ? std::wstring(text, length) : std::wstring();
  ::LocalFree(text);
  // System messages end in a full stop and a line break, which would spoil a line the text is put
  // into.
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                              message.back() == L' ' || message.back() == L'.')) {
    message.pop_back();
  }
  if (message.empty()) return "cannot be loaded (error " + std::to_string(code) + ")";
  return Utf8(message);
}

}  // namespace

void* LoadLibraryAt(const std::string& path, std::string& error) {
  // A full path: a bare name would be looked up on the system's search path,
  // and the library's own folder, searched for the DLLs it needs, must be
  // named in full.
  const std::wstring wide = Wide(path);
  // GetFullPathNameW returns the length without the terminator when the buffer suffices, and the
  // needed size with it when not. A 300-character result first returns 301, the buffer grows to
  // 301, and the second call returns 300, which fits.
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) {
      error = path + ": " + SystemMessage(::GetLastError());
      return nullptr;
    }
    if (length < full.size()) {
      full.resize(length);
      break;
    }
    full.resize(length);
  }
  HMODULE library = ::LoadLibraryExW(
      full.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (library == nullptr) {
    error = path + ": " + SystemMessage(::GetLastError());
    return nullptr;
  }
  return reinterpret_cast<void*>(library);
}

void* FindSymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

int UnloadLibrary(void* library) {
  // FreeLibrary returns nonzero on success, so its result is turned round to match dlclose.
  return ::FreeLibrary(static_cast<HMODULE>(library)) ? 0 : -1;
}

std::string ProgramFolder() {
  std::vector<wchar_t> name(MAX_PATH);
  // When the buffer is too small GetModuleFileNameW returns only the buffer's size, not the size
  // needed, so the buffer is doubled until the name fits with room to spare.
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (length == 0) return {};
    if (length < name.size()) {
      const std::string program = Utf8(std::wstring_view(name.data(), length));
      const size_t separator = LastSeparator(program);
      return separator == std::string::npos ? std::string() : program.substr(0, separator);
    }
    name.resize(name.size() * 2);
  }
}

#else

void* LoadLibraryAt(const std::string& path, std::string& error) {
  // dlopen searches the library path for a name without a slash.
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library != nullptr) return library;
  // dlerror clears the message as it returns it, so it is called once and the result kept.
  const char* text = dlerror();
  error = text != nullptr ? text : "cannot be loaded";
  // Named as the caller named it, without the "./" added here.
  if (error.rfind(file, 0) == 0) {
    // For the path "p.so", a text starting "./p.so:" becomes one starting "p.so:".
    error.replace(0, file.size(), path);
  } else if (error.find(file) == std::string::npos) {
    error = path + ": " + error;
  }
  return nullptr;
}

void* FindSymbol(void* library, const char* name) {
  return dlsym(library, name);
}

int UnloadLibrary(void* library) {
  return dlclose(library);
}

std::string ProgramFolder() {
  std::vector<char> name(4096);
  const ssize_t length = ::readlink("/proc/self/exe", name.data(), name.size());
  // readlink cuts a long target without saying so, so a completely filled buffer counts as
  // failure. It adds no terminator either; the length bounds the string.
  if (length <= 0 || static_cast<size_t>(length) >= name.size()) return {};
  const std::string program(name.data(), static_cast<size_t>(length));
  const size_t slash = program.find_last_of('/');
  return slash == std::string::npos ? std::string() : program.substr(0, slash);
}

#endif

}  // namespace avalanche::platform
