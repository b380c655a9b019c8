// Where the report file lives: "C:\out.txt" on Windows; elsewhere,
// having no drive C:, out.txt in the user's home directory.
#pragma once

#include <QString>
#include <string>
#include <vector>

namespace avalanche::gui {

// The report file's name as the user sees it.
QString ReportFileName();

// The same in the file system's encoding, for the core's file routines.
std::string ReportFilePath();

// Writes lines to the report file at path as WriteReportFile does. When the
// folder takes no new file from this user (a standard Windows user and the
// root of C:, where neither C:\out.txt nor the temporary file that replaces
// it may be made), the failure says so and names the file and the folder:
//   "File access denied: the folder C:\ takes no new file from this user, so
//    the report file C:\out.txt cannot be written"
// Any other failure is WriteReportFile's own.
void WriteReportFileExplained(const std::string& path, const std::vector<std::string>& lines);

}  // namespace avalanche::gui
