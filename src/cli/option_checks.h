// The checks of file and text options that both avalanche-cli and
// avalanche-cli merge make, on CLI11's terms: each failure is a
// CLI::ValidationError, a usage error naming the option.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "cli/options.h"

namespace avalanche::cli {

// A validator that refuses an empty value, which names no file.
CLI::Validator NamesAFile();

// CLI11's check of --decimal-separator: empty when text is one printable
// ASCII character other than a digit, '+', '-', 'E' or 'e', else the reason.
std::string CheckSeparator(const std::string& text);

// Refuses path (when given) unless its extension names kind a or b;
// names is how the message lists them (".png or .svg").
void RequireKind(const char* option, const std::string& path, OutputKind a, OutputKind b,
                 const char* names);

// Refuses an output of options that names the same file (see SameFile) as
// an input (--data, --key-file, --primitive-lib, and `inputs`), as another
// output or as the regular file that standard output is redirected to.
void CheckFilesApart(const CliOptions& options, std::vector<NamedFile> inputs = {});

// After CLI11 has parsed app (or stopped on an error): refuses the first
// option that takes one value and was given more than once, quoting its texts,
// "--plot given twice: 'a.png' and 'b.png'".
void RefuseRepeatedValues(const CLI::App& app);

}  // namespace avalanche::cli
