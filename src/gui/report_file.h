// Where the report file lives: "C:\out.txt" on Windows; elsewhere,
// having no drive C:, out.txt in the user's home directory.
#pragma once

#include <QString>
#include <string>

namespace avalanche::gui {

// The report file's name as the user sees it.
QString ReportFileName();

// The same in the file system's encoding, for the core's file routines.
std::string ReportFilePath();

}  // namespace avalanche::gui
