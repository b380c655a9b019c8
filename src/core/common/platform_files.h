// The file operations that differ between POSIX and Windows, with the same
// promises on both. Paths are UTF-8 on both; on Windows they are passed to the
// wide (UTF-16) functions, so any name the file system holds can be reached.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>

namespace avalanche::platform {

#if defined(_WIN32)
// UTF-8 to UTF-16 and back; invalid sequences become U+FFFD.
std::wstring Wide(std::string_view utf8);
std::string Utf8(std::wstring_view wide);
// The errno value closest to a Windows error code (GetLastError()).
int ErrnoFromWindowsError(unsigned long error);
using FileStatus = struct _stat64;
#else
using FileStatus = struct stat;
#endif

// open(2) of a UTF-8 path: on Windows in binary mode. The descriptor is not
// inherited by child processes. -1 and errno on failure.
int OpenFile(const std::string& path, int flags, int mode = 0);

// stat(2) and fstat(2), with 64-bit sizes on Windows too. 0 or -1 and errno.
int StatusOf(const std::string& path, FileStatus& status);
int StatusOf(int fd, FileStatus& status);

// Whether the process may write path (access(2) with W_OK, the effective ids).
bool MayWrite(const std::string& path);

// Up to size bytes from offset of fd without moving its position; the
// count read, 0 at the end, -1 and errno on failure.
int64_t ReadAt(int fd, void* bytes, size_t size, int64_t offset);
// read(2) and write(2) of up to size bytes; -1 and errno on failure.
int64_t ReadSome(int fd, void* bytes, size_t size);
int64_t WriteSome(int fd, const void* bytes, size_t size);

// Puts the file from in place of to, replacing any file there in one step
// (rename(2); MoveFileExW with MOVEFILE_REPLACE_EXISTING). 0 or -1 and errno.
int RenameOver(const std::string& from, const std::string& to);

// unlink(2); 0 or -1 and errno. Async-signal-safe on POSIX.
int RemoveFile(const char* path);

// Whether a new file may be made in folder; errno says why not. POSIX asks
// for write and search permission (the effective ids). Windows's access()
// sees only the read-only attribute, not the folder's access list (a
// standard user may not create files in the root of C:), so there a file is
// made and removed at once.
bool FolderTakesNewFiles(const std::string& folder);

// Whether c separates a path's components: '/' on POSIX, '/' and '\' on
// Windows.
bool IsSeparator(char c);

// The position of path's last separator, npos when it has none.
size_t LastSeparator(std::string_view path);

// name in folder: "folder/name", without a doubled separator on Windows after
// a drive's root ("C:\").
std::string InFolder(const std::string& folder, const std::string& name);

// What tells one file from another: the device and inode on POSIX, the volume
// serial number and the file index on Windows (whose st_ino is always 0).
struct FileKey {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool operator==(const FileKey&) const = default;
};
// The key of an existing file (links followed); false when it cannot be
// looked at.
bool KeyOf(const std::string& path, FileKey& key);
bool KeyOf(int fd, FileKey& key);

}  // namespace avalanche::platform
