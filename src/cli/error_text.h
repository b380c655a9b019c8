// The failure messages of the command line.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace avalanche::cli {

// The line the command line prints for error (without the line end): its
// message as DisplayMessage shows it, except that an input/output failure
// whose code is only the system's error number is said in words with the
// code behind them, also after the name of the file concerned:
// "--data /x/loop: Too many levels of symbolic links (I/O error 40)." The
// window keeps the messages themselves ("I/O error 40.").
std::string CommandLineMessage(const std::exception& error);

// The plain-English words for an errno that file operations can give and the
// bench has no code of its own for: "Broken pipe" for EPIPE. Empty for any
// other number.
std::string_view ErrnoWords(int errno_value);

}  // namespace avalanche::cli
