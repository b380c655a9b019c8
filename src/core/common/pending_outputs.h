// The output files of one run, put in place together once the whole run has
// succeeded, or not at all.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace avalanche {

// Outputs are added first, filled while the run goes on and put in place by
// Commit. Until then no target is touched: a failure anywhere, an exception
// that ends the run or the object's destruction removes what was prepared and
// leaves every earlier file as it was.
//
// Where an output goes, decided when it is added:
// - the path's symbolic links are followed to the file they end at;
// - a regular file there, or no file yet, gets a temporary file beside it
//   (".avalanche-" and six random characters) that is renamed over it at
//   Commit. A new file gets the mode that open(..., 0666) under the process's
//   umask gives; a replaced file keeps its mode (and, where allowed, its
//   owner);
// - anything else that exists (a device such as /dev/null or /dev/full, a
//   FIFO) keeps its contents in memory and is opened and written in place at
//   Commit, so a FIFO feeds its reader and a full device reports "Disk full".
//
// While temporary files exist, SIGINT, SIGTERM, SIGHUP and SIGPIPE remove
// them before the signal takes its former course (signals the process ignores
// stay ignored). SIGXFSZ is ignored from the first output on, so that writing
// past the file size limit fails with "Disk full" instead of ending the
// process. Both are settings of the whole process, made once.
//
// Failures are InOutError with the system's code. An output added with a
// label fails instead with NamedError, "<label>: <message>".
class PendingOutputs {
 public:
  PendingOutputs() = default;
  ~PendingOutputs();
  PendingOutputs(const PendingOutputs&) = delete;
  PendingOutputs& operator=(const PendingOutputs&) = delete;

  // Prepares an output for path and returns its number for Append. Refused at
  // once: an empty path or a missing directory ("File not found"), a
  // directory or a file that may not be written ("File access denied").
  int Add(const std::string& path, const std::string& label = {});

  // Adds contents at the end of output's contents; a temporary file is
  // written now, so a full disk is found here.
  void Append(int output, std::string_view contents);

  // Puts every output in place: the temporary files are closed, the in-place
  // outputs written in the order they were added, then the temporary files
  // renamed over their targets. A failure removes every temporary file left;
  // before the renames it leaves every target as it was (but an in-place
  // output written before it stays written). Once called, the object takes
  // no more outputs.
  void Commit();

 private:
  struct Output {
    std::string target;     // where the output ends up
    std::string temporary;  // empty: written in place at Commit
    std::string label;
    std::string in_place;  // the contents of an in-place output
    int fd = -1;
    int slot = -1;  // the temporary's place in the signal handler's list
  };

  void PutInPlace();
  [[noreturn]] static void Fail(const Output& output, int error_code);
  static void Discard(Output& output) noexcept;

  std::vector<Output> outputs_;
  bool committed_ = false;
};

}  // namespace avalanche
