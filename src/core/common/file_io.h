// File access with the program's failure rules: every operation is checked as
// soon as it returns and a failure raises InOutError with its code.
#pragma once

#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace avalanche {

// The largest input file, in bytes: sizes are signed 32-bit byte counts.
inline constexpr int64_t kMaxInputBytes = INT32_MAX;

// An existing file opened read-only (others may read and write it meanwhile);
// closed when the object goes.
//
// Anything but a regular file (a pipe, a FIFO, a device, a socket) is a
// stream, which can be read only once: it is read to its end when opened (a
// FIFO's open waits for a writer, as cat's does) and from then on behaves as
// a regular file of the length read. Only its first kept_bytes bytes are
// held; the rest is read to be counted, up to 2 GiB, where reading stops and
// the stream is refused as a file of that size would be. A failure while
// reading it is raised by Size(), where a regular file would first be looked
// at.
class InputFile {
 public:
  // InOutError when the file cannot be opened; a directory is refused with
  // "File access denied".
  explicit InputFile(const std::string& path, int64_t kept_bytes = kMaxInputBytes);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // The size in bytes; FileTooLargeError from 2 GiB on.
  int32_t Size() const;

  // Fills bytes from the start of the file; "Read beyond end of file" when it
  // holds fewer. Of a stream, no more than its kept bytes can be read
  // (RangeError).
  void ReadFromStart(std::span<uint8_t> bytes) const;

 private:
  void ReadStream(int64_t kept_bytes);

  std::string path_;
  int fd_ = -1;
  bool stream_ = false;
  int64_t stream_size_ = 0;
  std::vector<std::vector<uint8_t>> stream_pieces_;  // the kept bytes, in order
  std::exception_ptr stream_failure_;
};

// Whether a and b name one and the same stream (see InputFile), which must
// then be opened and read once for both. Neither is opened to find out.
bool SameStream(const std::string& a, const std::string& b);

// Creates or replaces the file at path with contents, as one PendingOutputs
// of a single file does (see pending_outputs.h): a regular file or a new name
// through a temporary file renamed over it when complete, so a failure leaves
// any earlier file as it was; a symbolic link is followed; a device or FIFO is
// written in place. A directory, or a file that may not be written, is refused
// with "File access denied".
void WriteFileReplacing(const std::string& path, std::string_view contents);

// Writes all of contents to the open descriptor fd, going on after short
// writes and interruptions; InOutError on failure ("Disk full" for ENOSPC,
// EFBIG and a write that takes nothing).
void WriteAll(int fd, std::string_view contents);

// The directory part of path, "." when it has none.
std::string DirectoryOf(const std::string& path);

// The path that following path's symbolic links (of its last component, link
// after link) ends at, which may not exist yet. path itself when it is no
// link. InOutError after 40 links.
std::string FinalTarget(const std::string& path);

// Whether a and b name the same file: for existing files the same device and
// inode (links, hard links and other spellings included); for a file not yet
// there the same name in the same directory, after following links. Paths whose
// directory cannot be looked at are compared as they are written.
bool SameFile(const std::string& a, const std::string& b);

// Whether fd is open on a regular file and path names that file (its links
// followed): standard output redirected to a file the run would replace.
bool NamesOpenRegularFile(const std::string& path, int fd);

// The whole content of the file; FileOpenError when it cannot be read.
std::string ReadWholeFile(const std::string& path);

}  // namespace avalanche
