// The output files of one run, put in place together once the whole run has
// succeeded, or not at all.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/common/errors.h"

namespace avalanche {

// Outputs are added first, filled once the work is done and put in place by
// Commit. Until then no target is touched: a failure anywhere, an exception
// that ends the run or the object's destruction removes what was prepared and
// leaves every earlier file as it was.
//
// Where an output goes, decided when it is added:
// - the path's symbolic links are followed to the file they end at;
// - a regular file there, or no file yet, gets a temporary file beside it
//   (".avalanche-" and six random characters) that is renamed over it at
//   Commit. The temporary file is made at the output's first Append (or at
//   Commit when there is none), so that nothing exists on disk while the
//   work goes on; whether the folder takes it is checked when the output is
//   added. A new file gets the mode that open(..., 0666) under the process's
//   umask gives; a replaced file keeps its mode (and, where allowed, its
//   owner);
// - anything else that exists (a device such as /dev/null or /dev/full, a
//   FIFO) keeps its contents in memory and is opened and written in place at
//   Commit, so a FIFO feeds its reader and a full device reports "Disk full".
//
// While temporary files exist, every signal that would end the process
// removes them first (see fatal_signals.h, whose handling the first output
// installs; it also makes writing past the file size limit fail with "Disk
// full" instead of ending the process).
//
// Failures are InOutError with the system's code. An output added with a
// label fails instead with NamedError, "<label>: <message>", and where the
// folder is at fault the message says so: "--report /ro/r.txt: File access
// denied: the folder /ro cannot hold the temporary file that replaces r.txt".
class PendingOutputs {
 public:
  PendingOutputs() = default;
  ~PendingOutputs();
  PendingOutputs(const PendingOutputs&) = delete;
  PendingOutputs& operator=(const PendingOutputs&) = delete;

  // Prepares an output for path and returns its number for Append; no file is
  // made yet. Refused at once: an empty path or a missing directory ("File
  // not found"), a directory, a file that may not be written, a folder in
  // which the temporary file may not be made, or a sticky folder (/tmp) where
  // another user's file may not be replaced ("File access denied").
  int Add(const std::string& path, const std::string& label = {});

  // Adds contents at the end of output's contents; a temporary file is made
  // at the first call and written now, so a full disk is found here.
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
    std::string target;  // where the output ends up
    std::string label;
    bool through_temporary = false;  // else written in place at Commit
    std::string temporary;           // once made, until renamed
    std::string in_place;            // the contents of an in-place output
    bool replacing = false;          // an existing regular file, whose
    unsigned mode = 0;               // mode and owner the new one keeps
    unsigned owner = 0;              // (POSIX only)
    unsigned group = 0;
    int fd = -1;
    int registration = -1;  // of the temporary, for the signal handler
  };

  void PutInPlace();
  static void CheckFolder(const Output& output);
  static void MakeTemporary(Output& output);
  [[noreturn]] static void Fail(const Output& output, const InOutError& error,
                                const std::string& reason = {});
  static void Discard(Output& output) noexcept;

  std::vector<Output> outputs_;
  bool committed_ = false;
};

}  // namespace avalanche
