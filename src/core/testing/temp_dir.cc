/*
 * Gives a test a directory of its own, plus small helpers for files, modes, error codes and
 * devices. The constructor creates the directory and keeps its path in root_, the member helpers
 * resolve names against it, and the destructor deletes the tree. Failures to set up or write throw
 * std::runtime_error, ModeOf reports through gtest instead, and clean-up ignores its errors. The
 * Windows branches convert between UTF-8 and wide paths.
 */
#include "core/testing/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(_WIN32)
#include <io.h>
#endif

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "core/common/errors.h"
#include "core/common/platform_files.h"
#include "core/common/platform_random.h"

namespace avalanche::testing {

TempDir::TempDir() {
#if defined(_WIN32)
  for (int attempt = 0; attempt < 100 && root_.empty(); ++attempt) {
    uint64_t bits = 0;
    if (!platform::RandomBytes(&bits, sizeof bits)) throw std::runtime_error("no random bytes");
    const auto candidate =
        std::filesystem::temp_directory_path() / ("avalanche-test-" + std::to_string(bits));
    // create_directory returns false when the name already exists, so root_ stays empty and the
    // loop draws another number.
    if (std::filesystem::create_directory(candidate)) root_ = candidate;
  }
  if (root_.empty()) throw std::runtime_error("cannot make a temporary directory");
#else
  std::string pattern = (std::filesystem::temp_directory_path() / "avalanche-test-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so pattern holds the real name only after this
  // call.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
#endif
}

TempDir::~TempDir() {
  std::error_code ignored;
#if defined(_WIN32)
  // Windows removes no read-only file.
  for (auto it = std::filesystem::recursive_directory_iterator(root_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add, ignored);
  }
#endif
  // A test may have taken its own rights to the directory away; without write and search
  // permission its entries could not be removed.
  std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(root_, ignored);
}

// An absolute name would replace root_ in the join, so only a relative one stays inside the
// directory.
std::string TempDir::Path(std::string_view name) const {
#if defined(_WIN32)
  // UTF-8, as the program takes its paths, not the ANSI code page.
  return platform::Utf8((root_ / platform::Wide(name)).native());
#else
  return (root_ / name).string();
#endif
}

std::string TempDir::Write(std::string_view name, const std::vector<uint8_t>& bytes) const {
  return Write(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string TempDir::Write(std::string_view name, std::string_view bytes) const {
  const std::string path = Path(name);
#if defined(_WIN32)
  std::ofstream out(std::filesystem::path(platform::Wide(path)),
                    std::ios::binary | std::ios::trunc);
#else
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
#endif
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open leaves the stream in a failed state, so this check catches that as well.
  if (!out) throw std::runtime_error("cannot write " + path);
  return path;
}

std::string ReadBytes(const std::string& path) {
#if defined(_WIN32)
  std::ifstream in(std::filesystem::path(platform::Wide(path)), std::ios::binary);
#else
  std::ifstream in(path, std::ios::binary);
#endif
  // Stream buffer iterators skip no whitespace and change no bytes, and a file that did not open
  // is at its end at once.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> SortedNames(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
#if defined(_WIN32)
    names.push_back(platform::Utf8(entry.path().filename().native()));
#else
    names.push_back(entry.path().filename().string());
#endif
  }
  // directory_iterator promises no order, so sorting is what lets a test compare the whole list.
  std::sort(names.begin(), names.end());
  return names;
}

unsigned ModeOf(const std::string& path) {
  platform::FileStatus info{};
  // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a function
  // that returns one.
  EXPECT_EQ(platform::StatusOf(path, info), 0) << path;
  return info.st_mode;
}

// Exceptions of other types pass through to the caller.
int InOutCodeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const InOutError& error) {
    return error.Code();
  }
  return 0;
}

bool RunningAsRoot() {
#if defined(_WIN32)
  // Under wine run by root a read-only file opens for writing: found out once
  // on a file of its own.
  static const bool writes_read_only = [] {
    // The probe directory is gone when the lambda returns; later calls reuse the stored answer.
    const TempDir dir;
    const std::string probe = dir.Write("read-only", "");
    ::_wchmod(platform::Wide(probe).c_str(), _S_IREAD);
    // Opening succeeds here only when the read-only mode is not enforced for this process.
    const int fd = platform::OpenFile(probe, O_WRONLY);
    ::_wchmod(platform::Wide(probe).c_str(), _S_IREAD | _S_IWRITE);
    if (fd < 0) return false;
    ::close(fd);
    return true;
  }();
  return writes_read_only;
#else
  // File permission checks go by the effective user, not the real one.
  return ::geteuid() == 0;
#endif
}

std::string TestDevice(const TempDir& dir, std::string_view name) {
#if defined(_WIN32)
  // NUL is Windows's null device; it has no full one.
  if (name == "null") return "NUL";
  static_cast<void>(dir);
  throw std::runtime_error("no device " + std::string(name) + " on Windows");
#else
  const std::string system = "/dev/" + std::string(name);
  // Making a device node needs root's privileges, so other users get the system's path.
  if (!RunningAsRoot()) return system;
  // The system's own numbers: 1,3 is null and 1,7 full on Linux.
  struct stat device {};
  // The type is checked first because st_rdev carries a device number only for device nodes.
  if (::stat(system.c_str(), &device) != 0 || !S_ISCHR(device.st_mode)) {
    throw std::runtime_error(system + " is not a character device");
  }
  const std::string own = dir.Path(name);
  // mknod fails when the name exists, so asking twice for the same device in one dir throws.
  if (::mknod(own.c_str(), S_IFCHR | 0666, device.st_rdev) != 0) {
    throw std::runtime_error("cannot make the device " + own);
  }
  return own;
#endif
}

}  // namespace avalanche::testing
