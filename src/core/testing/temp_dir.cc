#include "core/testing/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "core/common/errors.h"

namespace avalanche::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "avalanche-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(root_, ignored);
}

std::string TempDir::Path(std::string_view name) const {
  return (root_ / name).string();
}

std::string TempDir::Write(std::string_view name, const std::vector<uint8_t>& bytes) const {
  return Write(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string TempDir::Write(std::string_view name, std::string_view bytes) const {
  const std::string path = Path(name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
  return path;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> SortedNames(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode;
}

int InOutCodeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const InOutError& error) {
    return error.Code();
  }
  return 0;
}

bool RunningAsRoot() {
  return ::geteuid() == 0;
}

std::string TestDevice(const TempDir& dir, std::string_view name) {
  const std::string system = "/dev/" + std::string(name);
  if (!RunningAsRoot()) return system;
  // The system's own numbers: 1,3 is null and 1,7 full on Linux.
  struct stat device {};
  if (::stat(system.c_str(), &device) != 0 || !S_ISCHR(device.st_mode)) {
    throw std::runtime_error(system + " is not a character device");
  }
  const std::string own = dir.Path(name);
  if (::mknod(own.c_str(), S_IFCHR | 0666, device.st_rdev) != 0) {
    throw std::runtime_error("cannot make the device " + own);
  }
  return own;
}

}  // namespace avalanche::testing
