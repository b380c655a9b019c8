#include "core/common/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
  throw InOutError::FromErrno(errno);
}

}  // namespace

InputFile::InputFile(const std::string& path, int64_t kept_bytes) : path_(path) {
  if (path.empty()) throw InOutError(InOutError::kFileNotFound);
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) ThrowLastError();
  struct stat info {};
  if (::fstat(fd_, &info) != 0) {
    const int saved = errno;
    ::close(fd_);
    throw InOutError::FromErrno(saved);
  }
  if (S_ISDIR(info.st_mode)) {
    ::close(fd_);
    throw InOutError(InOutError::kAccessDenied);
  }
  if (!S_ISREG(info.st_mode)) {
    stream_ = true;
    ReadStream(kept_bytes);
    ::close(fd_);
    fd_ = -1;
  }
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

void InputFile::ReadStream(int64_t kept_bytes) {
  kept_bytes = std::clamp<int64_t>(kept_bytes, 0, kMaxInputBytes);
  // Kept in pieces, so that no piece is copied as more arrive; what lies
  // beyond the kept bytes only passes through one piece.
  constexpr int64_t kPieceBytes = int64_t{1} << 20;
  std::vector<uint8_t> passing;
  int64_t total = 0;
  try {
    for (;;) {
      uint8_t* into = nullptr;
      int64_t room = 0;
      if (total < kept_bytes) {
        // Every piece but the last is whole; a new one starts where they end.
        const auto pieces = static_cast<int64_t>(stream_pieces_.size());
        if (total == pieces * kPieceBytes) {
          stream_pieces_.emplace_back(
              static_cast<size_t>(std::min(kPieceBytes, kept_bytes - total)));
        }
        std::vector<uint8_t>& piece = stream_pieces_.back();
        const int64_t filled =
            total - (static_cast<int64_t>(stream_pieces_.size()) - 1) * kPieceBytes;
        into = piece.data() + filled;
        room = static_cast<int64_t>(piece.size()) - filled;
      } else {
        passing.resize(static_cast<size_t>(kPieceBytes));
        into = passing.data();
        room = kPieceBytes;
      }
      // One byte past the largest size is enough to refuse the stream.
      room = std::min(room, kMaxInputBytes + 1 - total);
      const ssize_t got = ::read(fd_, into, static_cast<size_t>(room));
      if (got < 0) {
        if (errno == EINTR) continue;
        ThrowLastError();
      }
      if (got == 0) break;
      total += got;
      if (total > kMaxInputBytes) throw FileTooLargeError(path_);
    }
  } catch (...) {
    stream_failure_ = std::current_exception();
  }
  stream_size_ = total;
  if (!stream_pieces_.empty()) {
    stream_pieces_.back().resize(
        static_cast<size_t>(std::min(total, kept_bytes) -
                            (static_cast<int64_t>(stream_pieces_.size()) - 1) * kPieceBytes));
  }
}

int32_t InputFile::Size() const {
  if (stream_) {
    if (stream_failure_) std::rethrow_exception(stream_failure_);
    return static_cast<int32_t>(stream_size_);
  }
  struct stat info {};
  if (::fstat(fd_, &info) != 0) ThrowLastError();
  if (info.st_size > kMaxInputBytes) throw FileTooLargeError(path_);
  return static_cast<int32_t>(info.st_size);
}

void InputFile::ReadFromStart(std::span<uint8_t> bytes) const {
  if (stream_) {
    if (stream_failure_) std::rethrow_exception(stream_failure_);
    if (static_cast<int64_t>(bytes.size()) > stream_size_) {
      throw InOutError(InOutError::kReadBeyondEnd);
    }
    size_t done = 0;
    for (const auto& piece : stream_pieces_) {
      if (done == bytes.size()) break;
      const size_t part = std::min(piece.size(), bytes.size() - done);
      std::copy_n(piece.begin(), part, bytes.begin() + static_cast<std::ptrdiff_t>(done));
      done += part;
    }
    if (done < bytes.size()) throw RangeError();
    return;
  }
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
  throw InOutError::FromErrno(ELOOP);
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

bool SameStream(const std::string& a, const std::string& b) {
  struct stat info {};
  return ::stat(a.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode) &&
         IdentityOf(b) == FileIdentity{info.st_dev, info.st_ino, ""};
}

bool NamesOpenRegularFile(const std::string& path, int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
         IdentityOf(path) == FileIdentity{info.st_dev, info.st_ino, ""};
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
