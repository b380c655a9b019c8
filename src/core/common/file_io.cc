/*
 * Opens, reads, writes and compares files, turning a failed system call into an InOutError that
 * carries its errno. InputFile settles in its constructor whether it has a regular file, whose
 * descriptor stays open for later reads, or a stream, which is drained into memory at once; Size
 * and ReadFromStart branch on that. Replacing a file is left to PendingOutputs, and WriteAll is
 * the loop around short writes. SameFile, SameStream and NamesOpenRegularFile all rest on
 * IdentityOf, which uses FinalTarget and DirectoryOf for names that do not exist yet.
 */
#include "core/common/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/common/errors.h"
#include "core/common/pending_outputs.h"
#include "core/common/platform_files.h"

namespace avalanche {
namespace {

// Has to run before any call that may change errno.
[[noreturn]] void ThrowLastError() {
  throw InOutError::FromErrno(errno);
}

}  // namespace

// A constructor that throws gets no destructor call, so the failures after the open close fd_
// themselves. ReadStream stores its failure instead of throwing, so the close that follows it is
// reached.
InputFile::InputFile(const std::string& path, int64_t kept_bytes) : path_(path) {
  if (path.empty()) throw InOutError(InOutError::kFileNotFound);
  fd_ = platform::OpenFile(path, O_RDONLY);
  if (fd_ < 0) ThrowLastError();
  platform::FileStatus info{};
  if (platform::StatusOf(fd_, info) != 0) {
    // close may overwrite errno, so the reason for the failure is saved first.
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
    // Tells the destructor that nothing is left to close; the number may by then belong to another
    // file.
    fd_ = -1;
  }
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

// Negative kept_bytes count as 0. With kept_bytes at 1 MiB + 5, the first piece takes 1 MiB, the
// second 5 bytes, and what follows is read into passing and only counted.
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
        // True at the start and whenever the last piece is full, as with one piece and total
        // 1048576. After a short read total is lower, and the same piece goes on filling.
        if (total == pieces * kPieceBytes) {
          stream_pieces_.emplace_back(
              static_cast<size_t>(std::min(kPieceBytes, kept_bytes - total)));
        }
        std::vector<uint8_t>& piece = stream_pieces_.back();
        // What the last piece already holds: with two pieces and total 1048579, that is 3 bytes.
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
      // room is at least 1 here, because the loop is left as soon as total passes kMaxInputBytes.
      // A read of zero bytes would look like the end of the stream.
      const int64_t got = platform::ReadSome(fd_, into, static_cast<size_t>(room));
      if (got < 0) {
        if (errno == EINTR) continue;
        ThrowLastError();
      }
      if (got == 0) break;
      total += got;
      if (total > kMaxInputBytes) throw FileTooLargeError(path_);
    }
  } catch (...) {
    // Held back until Size or ReadFromStart is called; both rethrow it each time.
    stream_failure_ = std::current_exception();
  }
  stream_size_ = total;
  // The last piece was sized for all it might take and is cut to what arrived. A stream of exactly
  // 1 MiB with more allowed had a second piece added before its end was seen; that one shrinks to
  // 0 bytes.
  if (!stream_pieces_.empty()) {
    stream_pieces_.back().resize(
        static_cast<size_t>(std::min(total, kept_bytes) -
                            (static_cast<int64_t>(stream_pieces_.size()) - 1) * kPieceBytes));
  }
}

int32_t InputFile::Size() const {
  if (stream_) {
    if (stream_failure_) std::rethrow_exception(stream_failure_);
    // Fits, since a stream longer than INT32_MAX has left a failure that is thrown above.
    return static_cast<int32_t>(stream_size_);
  }
  // Asked anew on each call, so a file that has grown or shrunk since it was opened gives its
  // present size.
  platform::FileStatus info{};
  if (platform::StatusOf(fd_, info) != 0) ThrowLastError();
  if (info.st_size > kMaxInputBytes) throw FileTooLargeError(path_);
  return static_cast<int32_t>(info.st_size);
}

void InputFile::ReadFromStart(std::span<uint8_t> bytes) const {
  if (stream_) {
    if (stream_failure_) std::rethrow_exception(stream_failure_);
    // With 10 bytes in the stream and 4 kept, asking for 11 fails here, while asking for 6 copies
    // the 4 and then ends in RangeError.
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
    const int64_t got =
        platform::ReadAt(fd_, bytes.data() + done, bytes.size() - done, static_cast<int64_t>(done));
    if (got < 0) {
      if (errno == EINTR) continue;
      ThrowLastError();
    }
    // The file ends before the span is full, perhaps because it was cut short after Size was
    // asked.
    if (got == 0) throw InOutError(InOutError::kReadBeyondEnd);
    done += static_cast<size_t>(got);
  }
}

void WriteAll(int fd, std::string_view contents) {
  while (!contents.empty()) {
    const int64_t written = platform::WriteSome(fd, contents.data(), contents.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      ThrowLastError();
    }
    // Without this, a write that takes nothing would repeat forever.
    if (written == 0) throw InOutError(InOutError::kDiskFull);
    contents.remove_prefix(static_cast<size_t>(written));
  }
}

std::string DirectoryOf(const std::string& path) {
#if defined(_WIN32)
  // "C:out.txt" lies in the current folder of drive C, "C:\out.txt" in its root.
  const bool drive = path.size() >= 2 && path[1] == ':';
  // Where a root's separator would stand: index 2 after a drive, else 0. A separator found exactly
  // there is kept in the result.
  const size_t root = drive ? 2 : 0;
  const auto slash = platform::LastSeparator(path);
  if (slash == std::string::npos || slash < root) return drive ? path.substr(0, 2) : ".";
  return slash == root ? path.substr(0, root + 1) : path.substr(0, slash);
#else
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  // A slash at 0 is the root itself; cutting before it would leave an empty path.
  return slash == 0 ? "/" : path.substr(0, slash);
#endif
}

std::string FinalTarget(const std::string& path) {
#if defined(_WIN32)
  // Symbolic links on Windows need a privilege to make and are followed by
  // the file system itself when the file is opened; the rename replaces the
  // link.
  return path;
#else
  // The limit the kernel itself puts on a chain of links.
  constexpr int kMaxLinks = 40;
  std::string current = path;
  for (int links = 0; links < kMaxLinks; ++links) {
    struct stat info {};
    // lstat looks at the link, not at what it points to. A name that does not exist also ends the
    // walk and is the answer.
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
    std::vector<char> text(PATH_MAX);
    const ssize_t length = ::readlink(current.c_str(), text.data(), text.size());
    if (length <= 0) return current;
    const std::string link(text.data(), static_cast<size_t>(length));
    // A relative link starts from the folder that holds it: a/link pointing to b/f becomes a/b/f.
    current = link[0] == '/' ? link : DirectoryOf(current) + "/" + link;
  }
  // The look that ends a walk takes a pass too, so a chain of 39 links is resolved and one of 40
  // fails.
  throw InOutError::FromErrno(ELOOP);
#endif
}

namespace {

// What tells one file from another: its key (device and inode), or for a
// name not yet taken its directory's key and the name.
struct FileIdentity {
  platform::FileKey key;
  // Empty when key is that of the path itself; the whole path as written when no key could be had.
  std::string name;
  bool operator==(const FileIdentity&) const = default;
};

// The name as the file system compares it: Windows ignores the case of
// (at least) the ASCII letters.
std::string ComparedName(std::string name) {
#if defined(_WIN32)
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
#endif
  return name;
}

// Tries the file's own key, then its directory's key with the last name, then the bare spelling.
// For a file not yet there, "out.txt" and "./out.txt" both give the key of "." with "out.txt", and
// so match.
FileIdentity IdentityOf(const std::string& path) {
  platform::FileKey key;
  if (platform::KeyOf(path, key)) return {key, ""};
  std::string target;
  try {
    target = FinalTarget(path);
  } catch (const InOutError&) {
    // A chain of links too long to follow is no error here; the path is compared as written.
    return {{}, path};
  }
  const auto slash = platform::LastSeparator(target);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  if (platform::KeyOf(DirectoryOf(target), key)) return {key, ComparedName(name)};
  return {{}, path};
}

}  // namespace

bool SameFile(const std::string& a, const std::string& b) {
  return a == b || IdentityOf(a) == IdentityOf(b);
}

bool SameStream(const std::string& a, const std::string& b) {
  platform::FileStatus info{};
  platform::FileKey key;
  // Only the kind of a is checked, since equal keys make b the same file.
  return platform::StatusOf(a, info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode) &&
         platform::KeyOf(a, key) && IdentityOf(b) == FileIdentity{key, ""};
}

bool NamesOpenRegularFile(const std::string& path, int fd) {
  platform::FileStatus info{};
  platform::FileKey key;
  // A descriptor carries no name, so its key is compared with the one path leads to.
  return platform::StatusOf(fd, info) == 0 && S_ISREG(info.st_mode) && platform::KeyOf(fd, key) &&
         IdentityOf(path) == FileIdentity{key, ""};
}

void WriteFileReplacing(const std::string& path, std::string_view contents) {
  PendingOutputs outputs;
  outputs.Append(outputs.Add(path), contents);
  // Reached only when Add and Append have succeeded; otherwise a regular file at path keeps its
  // content.
  outputs.Commit();
}

std::string ReadWholeFile(const std::string& path) {
#if defined(_WIN32)
  std::ifstream in(std::filesystem::path(platform::Wide(path)), std::ios::binary);
#else
  std::ifstream in(path, std::ios::binary);
#endif
  if (!in) throw FileOpenError(path);
  // Stream buffer iterators take the bytes as they are, white space and zeros included. The extra
  // parentheses keep this from being parsed as a function declaration.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw FileOpenError(path);
  return text;
}

}  // namespace avalanche
