// The standard descriptors of the command line's process.
#pragma once

namespace avalanche::cli {

// Holds each closed standard descriptor (0, 1, 2) with /dev/null opened the
// other way (standard input for writing, the outputs for reading), so that
// the files the program opens cannot take those numbers and receive what was
// meant for standard output, while using one fails still as on a closed
// descriptor ("Bad file descriptor"). Called first thing, before any file
// is opened.
void HoldClosedStandardDescriptors();

}  // namespace avalanche::cli
