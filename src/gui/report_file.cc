/*
 * Gives the report file's place in two forms, one to show and one encoded for the core's file
 * routines, and wraps the core's writer so that a write refused because of the folder is reported
 * with both names.
 */
#include "gui/report_file.h"

#include <QDir>
#include <QFile>

#include "core/common/errors.h"
#include "core/common/file_io.h"
#include "core/common/platform_files.h"
#include "core/text/report.h"

namespace avalanche::gui {

QString ReportFileName() {
#ifdef Q_OS_WIN
  return QStringLiteral("C:\\out.txt");
#else
  return QDir(QDir::homePath()).filePath(QStringLiteral("out.txt"));
#endif
}

std::string ReportFilePath() {
  return QFile::encodeName(ReportFileName()).toStdString();
}

void WriteReportFileExplained(const std::string& path, const std::vector<std::string>& lines) {
  try {
    WriteReportFile(path, lines);
  } catch (const InOutError& error) {
    const std::string folder = DirectoryOf(path);
    // Access can also be denied in a folder that takes new files, as when out.txt is a directory;
    // that error goes on unchanged.
    if (error.Code() != InOutError::kAccessDenied || platform::FolderTakesNewFiles(folder)) throw;
    std::string message = std::string(error.what()) + ": the folder " + folder +
                          " takes no new file from this user, so the report file " + path +
                          " cannot be written";
#ifdef Q_OS_WIN
    message += " (Windows lets only administrators make files in the root of drive C:)";
#endif
    throw Failure(message);
  }
}

}  // namespace avalanche::gui
