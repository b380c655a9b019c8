#include "gui/report_file.h"

#include <QDir>
#include <QFile>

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

}  // namespace avalanche::gui
