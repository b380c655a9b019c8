// File access with the bench's failure rules: every operation is checked as
// soon as it returns and a failure raises InOutError with its code.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace avalanche {

// An existing file opened read-only (others may read and write it meanwhile);
// closed when the object goes.
class InputFile {
 public:
  // InOutError when the file cannot be opened; a directory is refused with
  // "File access denied".
  explicit InputFile(const std::string& path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // The size in bytes; FileTooLargeError from 2 GiB on.
  int32_t Size() const;

  // Fills bytes from the start of the file; "Read beyond end of file" when it
  // holds fewer.
  void ReadFromStart(std::span<uint8_t> bytes) const;

 private:
  std::string path_;
  int fd_ = -1;
};

// Replaces the file at path by contents. The contents go to a temporary file
// beside it that is renamed over path only when complete, so a failure never
// leaves a partly written file under that name. An existing file that may not
// be written is refused with "File access denied".
void WriteFileReplacing(const std::string& path, std::string_view contents);

// The whole content of the file; FileOpenError when it cannot be read.
std::string ReadWholeFile(const std::string& path);

}  // namespace avalanche
