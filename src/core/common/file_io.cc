#include "core/common/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/common/errors.h"

namespace avalanche {
namespace {

[[noreturn]] void ThrowLastError() {
  throw InOutError(InOutCodeFromErrno(errno));
}

// The directory part of path, "." when it has none.
std::string DirectoryOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

void WriteAll(int fd, std::string_view contents) {
  while (!contents.empty()) {
    const ssize_t written = ::write(fd, contents.data(), contents.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      ThrowLastError();
    }
    if (written == 0) throw InOutError(InOutError::kDiskFull);
    contents.remove_prefix(static_cast<size_t>(written));
  }
}

}  // namespace

InputFile::InputFile(const std::string& path) : path_(path) {
  if (path.empty()) throw InOutError(InOutError::kFileNotFound);
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) ThrowLastError();
  struct stat info {};
  if (::fstat(fd_, &info) != 0) {
    const int saved = errno;
    ::close(fd_);
    throw InOutError(InOutCodeFromErrno(saved));
  }
  if (S_ISDIR(info.st_mode)) {
    ::close(fd_);
    throw InOutError(InOutError::kAccessDenied);
  }
}

InputFile::~InputFile() {
  ::close(fd_);
}

int32_t InputFile::Size() const {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) ThrowLastError();
  if (info.st_size > INT32_MAX) throw FileTooLargeError(path_);
  return static_cast<int32_t>(info.st_size);
}

void InputFile::ReadFromStart(std::span<uint8_t> bytes) const {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got =
        ::pread(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (got < 0) {
      if (errno == EINTR) continue;
      ThrowLastError();
    }
    if (got == 0) throw InOutError(InOutError::kReadBeyondEnd);
    done += static_cast<size_t>(got);
  }
}

void WriteFileReplacing(const std::string& path, std::string_view contents) {
  if (path.empty()) throw InOutError(InOutError::kFileNotFound);
  mode_t mode = 0644;
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) throw InOutError(InOutError::kAccessDenied);
    // Keep the rule that a file one may not write is not replaced.
    const int probe = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (probe < 0) ThrowLastError();
    ::close(probe);
    mode = info.st_mode & 07777;
  }
  std::string temp = DirectoryOf(path) + "/.avalanche-XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) ThrowLastError();
  temp.assign(name.data());
  try {
    WriteAll(fd, contents);
  } catch (...) {
    ::close(fd);
    ::unlink(temp.c_str());
    throw;
  }
  int error = ::fchmod(fd, mode) == 0 ? 0 : errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    throw InOutError(InOutCodeFromErrno(error));
  }
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw FileOpenError(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw FileOpenError(path);
  return text;
}

}  // namespace avalanche
