/*
 * Implements the same set of file operations twice, over the Windows wide-character functions and
 * over POSIX calls, and the platform macro picks one set. On Windows a path given by name goes
 * through Wide first, and where a Win32 failure is reported in errno, ErrnoFromWindowsError
 * translates it, so callers can test the same values on both systems. Calls into the C run-time
 * set errno themselves. The read and write functions may move fewer bytes than asked, so a caller
 * that needs them all has to loop.
 */
#include "core/common/platform_files.h"

#include "core/common/platform_random.h"

#include <cerrno>
#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace avalanche::platform {

#if defined(_WIN32)

// Converts in two calls: the first, with no buffer, only measures, and the second fills a string
// of that length. The size is passed explicitly, so no terminator is counted: the two bytes C3 A9
// give a length of 1.
std::wstring Wide(std::string_view utf8) {
  // A length of zero is an error to MultiByteToWideChar, so empty text never reaches it.
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
  return wide;
}

// Measures and then fills, as Wide does. The last two arguments must stay null, since
// WideCharToMultiByte refuses a default character for CP_UTF8.
std::string Utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), length, nullptr, nullptr);
  return utf8;
}

bool FolderTakesNewFiles(const std::string& folder) {
  uint64_t bits = 0;
  RandomBytes(&bits, sizeof bits);
  const std::wstring probe = Wide(InFolder(folder, ".avalanche-probe-" + std::to_string(bits)));
  // CREATE_NEW fails on an existing name instead of opening it, so the probe cannot touch another
  // file. FILE_FLAG_DELETE_ON_CLOSE removes the probe when its handle is closed below.
  HANDLE handle = ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    // A name taken by chance says nothing about the folder.
    if (error == ERROR_FILE_EXISTS) return true;
    errno = ErrnoFromWindowsError(error);
    return false;
  }
  ::CloseHandle(handle);
  return true;
}

// Several Windows codes share one errno value, so the translation cannot be reversed. A code not
// listed becomes EIO.
int ErrnoFromWindowsError(unsigned long error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_MOD_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_CURRENT_DIRECTORY:
      return EACCES;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
    case ERROR_FILENAME_EXCED_RANGE:
      return EINVAL;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    default:
      return EIO;
  }
}

int OpenFile(const std::string& path, int flags, int mode) {
  // O_BINARY keeps the C run-time from translating line ends, which would change both bytes and
  // counts. O_NOINHERIT is the counterpart of O_CLOEXEC in the POSIX version.
  const int fd = ::_wopen(Wide(path).c_str(), flags | O_BINARY | O_NOINHERIT, mode);
  if (fd >= 0 || errno != ENOENT) return fd;
  // Windows says "not found" where a folder of the path is a file; POSIX
  // says ENOTDIR, which the program reports as an invalid file name.
  std::string prefix = path;
  // Shortens the path one component at a time until a prefix exists, and that prefix decides. For
  // "a\b\c" with "a\b" a plain file, the first step finds it and gives ENOTDIR; if "a\b" is
  // missing, "a" is tried next. Stopping at position 0 keeps the prefix from becoming empty.
  for (size_t separator = LastSeparator(prefix); separator != std::string::npos && separator > 0;
       separator = LastSeparator(prefix)) {
    prefix.resize(separator);
    FileStatus status{};
    if (StatusOf(prefix, status) == 0) {
      errno = S_ISDIR(status.st_mode) ? ENOENT : ENOTDIR;
      return -1;
    }
  }
  // The StatusOf calls in the loop may have changed errno, so the first answer is put back.
  errno = ENOENT;
  return -1;
}

int StatusOf(const std::string& path, FileStatus& status) {
  // The C run-time's stat refuses a folder named with a separator at its end
  // ("C:\\x\\"), which POSIX takes; a drive's root keeps its own.
  std::string named = path;
  // "C:\x\" becomes "C:\x", while "C:\" stays whole because a colon stands before its separator.
  // The size test keeps a lone "\" from being emptied.
  while (named.size() > 1 && IsSeparator(named.back()) && named[named.size() - 2] != ':') {
    named.pop_back();
  }
  return ::_wstat64(Wide(named).c_str(), &status);
}

int StatusOf(int fd, FileStatus& status) {
  return ::_fstat64(fd, &status);
}

bool MayWrite(const std::string& path) {
  return ::_waccess(Wide(path).c_str(), 2) == 0;
}

int64_t ReadAt(int fd, void* bytes, size_t size, int64_t offset) {
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  OVERLAPPED at{};
  // The offset travels as two 32-bit halves: 0x100000005 gives Offset 5 and OffsetHigh 1.
  at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset));
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  DWORD got = 0;
  // ReadFile takes a 32-bit count, so a larger size would lose its high bits in the cast. Capping
  // at 0x40000000 turns such a request into a short read instead.
  const auto asked = static_cast<DWORD>(size > 0x40000000 ? 0x40000000 : size);
  if (!::ReadFile(handle, bytes, asked, &got, &at)) {
    const DWORD error = ::GetLastError();
    // With an explicit offset, ReadFile reports a read starting at or past the end as an error.
    // Returning 0 matches what pread does there.
    if (error == ERROR_HANDLE_EOF) return 0;
    errno = ErrnoFromWindowsError(error);
    return -1;
  }
  return got;
}

int64_t ReadSome(int fd, void* bytes, size_t size) {
  // _read returns an int, so the count has to stay within its positive range; the cap ensures
  // that, and a larger request ends as a short read.
  return ::_read(fd, bytes, static_cast<unsigned>(size > 0x40000000 ? 0x40000000 : size));
}

int64_t WriteSome(int fd, const void* bytes, size_t size) {
  // Capped for the same reason as in ReadSome; the rest of a larger buffer is left for the
  // caller's next call.
  return ::_write(fd, bytes, static_cast<unsigned>(size > 0x40000000 ? 0x40000000 : size));
}

int RenameOver(const std::string& from, const std::string& to) {
  // MOVEFILE_COPY_ALLOWED is left out, so a move to another volume fails instead of becoming a
  // copy, which would not be one step. It then reaches the caller as EXDEV, as with rename.
  if (::MoveFileExW(Wide(from).c_str(), Wide(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return 0;
  }
  errno = ErrnoFromWindowsError(::GetLastError());
  return -1;
}

int RemoveFile(const char* path) {
  return ::DeleteFileW(Wide(path).c_str()) ? 0 : -1;
}

bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}

size_t LastSeparator(std::string_view path) {
  return path.find_last_of("/\\");
}

std::string InFolder(const std::string& folder, const std::string& name) {
  if (!folder.empty() && IsSeparator(folder.back())) return folder + name;
  return folder + "\\" + name;
}

namespace {

bool KeyOfHandle(HANDLE handle, FileKey& key) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return false;
  // The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
  key = {info.dwVolumeSerialNumber,
         (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  return true;
}

}  // namespace

bool KeyOf(const std::string& path, FileKey& key) {
  // No access asked: only the file's identity is read. The backup semantics
  // let a folder be opened too.
  HANDLE handle =
      ::CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // On failure key keeps its former value, so callers must test the result before using it.
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool known = KeyOfHandle(handle, key);
  ::CloseHandle(handle);
  return known;
}

bool KeyOf(int fd, FileKey& key) {
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  // The handle still belongs to fd and must not be closed here, unlike the one the path version
  // opens.
  return handle != INVALID_HANDLE_VALUE && KeyOfHandle(handle, key);
}

#else

int OpenFile(const std::string& path, int flags, int mode) {
  return ::open(path.c_str(), flags | O_CLOEXEC, mode);
}

int StatusOf(const std::string& path, FileStatus& status) {
  return ::stat(path.c_str(), &status);
}

int StatusOf(int fd, FileStatus& status) {
  return ::fstat(fd, &status);
}

bool MayWrite(const std::string& path) {
  return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

int64_t ReadAt(int fd, void* bytes, size_t size, int64_t offset) {
  // Like the capped Windows version, pread may return fewer bytes than asked, even before the end
  // of the file.
  return ::pread(fd, bytes, size, static_cast<off_t>(offset));
}

int64_t ReadSome(int fd, void* bytes, size_t size) {
  return ::read(fd, bytes, size);
}

int64_t WriteSome(int fd, const void* bytes, size_t size) {
  return ::write(fd, bytes, size);
}

int RenameOver(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str());
}

// Takes a plain C string so that no std::string need be built, since allocating is not allowed in
// a signal handler.
int RemoveFile(const char* path) {
  return ::unlink(path);
}

bool FolderTakesNewFiles(const std::string& folder) {
  return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

bool IsSeparator(char c) {
  return c == '/';
}

size_t LastSeparator(std::string_view path) {
  return path.find_last_of('/');
}

std::string InFolder(const std::string& folder, const std::string& name) {
  return folder + "/" + name;
}

bool KeyOf(const std::string& path, FileKey& key) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  // Inode numbers repeat from one device to another, so only the pair identifies a file. Two hard
  // links to one file give equal keys.
  key = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
  return true;
}

bool KeyOf(int fd, FileKey& key) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return false;
  key = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
  return true;
}

#endif

}  // namespace avalanche::platform
