// A fresh directory for one test, removed with everything in it afterwards.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace avalanche::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The path of name inside the directory.
  std::string Path(std::string_view name) const;

  // Writes bytes to name and returns its path.
  std::string Write(std::string_view name, const std::vector<uint8_t>& bytes) const;
  std::string Write(std::string_view name, std::string_view bytes) const;

  const std::filesystem::path& Root() const { return root_; }

 private:
  std::filesystem::path root_;
};

// The bytes of the file at path; empty when it cannot be read.
std::string ReadBytes(const std::string& path);

// The names of the entries in dir, sorted: a temporary file left behind
// shows up here.
std::vector<std::string> SortedNames(const std::filesystem::path& dir);

// The st_mode of path (following links); 0, and a test failure, when it
// cannot be read.
unsigned ModeOf(const std::string& path);

// The InOutError code that action throws; 0 when it throws none.
int InOutCodeOf(const std::function<void()>& action);

// Whether the process runs as root, which write-permission tests cannot refuse
// (never on Windows).
bool RunningAsRoot();

// A character device that behaves as /dev/null ("null") or /dev/full
// ("full"), for tests that write outputs to a device. As root it is a node of
// its own made inside dir, so that a fault that renames a file over its
// target replaces that node and not the system's device; otherwise (no one
// else can replace /dev's entries) it is the system's device itself. On
// Windows "null" is NUL and "full" throws std::runtime_error.
std::string TestDevice(const TempDir& dir, std::string_view name);

}  // namespace avalanche::testing
