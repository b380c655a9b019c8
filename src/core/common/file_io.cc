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
#include "core/common/pending_outputs.h"

namespace avalanche {
namespace {

[[noreturn]] void ThrowLastError() {
  throw InOutError(InOutCodeFromErrno(errno));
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

std::string DirectoryOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string FinalTarget(const std::string& path) {
  // The limit the kernel itself puts on a chain of links.
  constexpr int kMaxLinks = 40;
  std::string current = path;
  for (int links = 0; links < kMaxLinks; ++links) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
    std::vector<char> text(PATH_MAX);
    const ssize_t length = ::readlink(current.c_str(), text.data(), text.size());
    if (length <= 0) return current;
    const std::string link(text.data(), static_cast<size_t>(length));
    current = link[0] == '/' ? link : DirectoryOf(current) + "/" + link;
  }
  throw InOutError(InOutCodeFromErrno(ELOOP));
}

namespace {

// What tells one file from another: its device and inode, or for a name not
// yet taken its directory's and the name.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  std::string name;
  bool operator==(const FileIdentity&) const = default;
};

FileIdentity IdentityOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return {info.st_dev, info.st_ino, ""};
  std::string target;
  try {
    target = FinalTarget(path);
  } catch (const InOutError&) {
    return {0, 0, path};
  }
  const auto slash = target.find_last_of('/');
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  if (::stat(DirectoryOf(target).c_str(), &info) == 0) return {info.st_dev, info.st_ino, name};
  return {0, 0, path};
}

}  // namespace

bool SameFile(const std::string& a, const std::string& b) {
  return a == b || IdentityOf(a) == IdentityOf(b);
}

bool NamesOpenRegularFile(const std::string& path, int fd) {
  struct stat open_file {};
  struct stat named {};
  return ::fstat(fd, &open_file) == 0 && S_ISREG(open_file.st_mode) &&
         ::stat(path.c_str(), &named) == 0 && named.st_dev == open_file.st_dev &&
         named.st_ino == open_file.st_ino;
}

void WriteFileReplacing(const std::string& path, std::string_view contents) {
  PendingOutputs outputs;
  outputs.Append(outputs.Add(path), contents);
  outputs.Commit();
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw FileOpenError(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw FileOpenError(path);
  return text;
}

}  // namespace avalanche
