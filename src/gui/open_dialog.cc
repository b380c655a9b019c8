#include "gui/open_dialog.h"

#include <QFileDialog>
#include <QStringList>
#include <QWidget>

namespace avalanche::gui {

QString QtNameFilter(const QString& vcl_filter) {
  const QStringList parts = vcl_filter.split(u'|');
  QStringList entries;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString description = parts[i].trimmed();
    const QStringList vcl_patterns = parts[i + 1].split(u';', Qt::SkipEmptyParts);
    const QString shown = QStringLiteral("(") + vcl_patterns.join(u' ') + QStringLiteral(")");
    if (description.endsWith(shown)) description = description.chopped(shown.size()).trimmed();
    QStringList patterns;
    for (const QString& pattern : vcl_patterns) {
#ifdef Q_OS_WIN
      patterns << pattern.trimmed();
#else
      patterns << (pattern.trimmed() == QStringLiteral("*.*") ? QStringLiteral("*")
                                                              : pattern.trimmed());
#endif
    }
    entries << description + QStringLiteral(" (") + patterns.join(u' ') + QStringLiteral(")");
  }
  return entries.join(QStringLiteral(";;"));
}

std::optional<QString> QtFileDialogBackend::GetOpenFileName(QWidget* parent, const QString& title,
                                                            const QString& qt_filter,
                                                            const QString& file_name) {
  QFileDialog dialog(parent, title);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilter(qt_filter);
  if (!file_name.isEmpty()) dialog.selectFile(file_name);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) return std::nullopt;
  return chosen.constFirst();
}

TOpenDialog::TOpenDialog(QWidget* owner) : QObject(owner), owner_(owner) {}

bool TOpenDialog::Execute() {
  QtFileDialogBackend platform;
  FileDialogBackend& backend = backend_ != nullptr ? *backend_ : platform;
  const std::optional<QString> chosen =
      backend.GetOpenFileName(owner_, title_, QtNameFilter(filter_), file_name_);
  if (!chosen) return false;
  file_name_ = *chosen;
  return true;
}

}  // namespace avalanche::gui
