#include "gui/open_dialog.h"

#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QStringList>
#include <QTreeView>
#include <QWidget>
#include <algorithm>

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

void FitDetailColumns(QFileDialog& dialog) {
  auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
  auto* files = dialog.findChild<QFileSystemModel*>();
  if (view == nullptr || files == nullptr) return;
  const auto fit = [view] {
    QHeaderView* header = view->header();
    for (int column = 1; column < header->count(); ++column) view->resizeColumnToContents(column);
    // The name gives up what the others took beyond the view, so that no
    // column is pushed out of sight, but keeps at least a quarter of the view.
    const int width = view->viewport()->width();
    const int name = header->sectionSize(0) - std::max(0, header->length() - width);
    header->resizeSection(0, std::max(width / 4, name));
  };
  fit();
  // The folder's entries arrive after the dialog is shown, and anew in each
  // folder the user opens.
  QObject::connect(files, &QFileSystemModel::directoryLoaded, view, fit);
}

std::optional<QString> QtFileDialogBackend::GetOpenFileName(QWidget* parent, const QString& title,
                                                            const QString& qt_filter,
                                                            const QString& file_name) {
  QFileDialog dialog(parent, title);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilter(qt_filter);
  if (!file_name.isEmpty()) dialog.selectFile(file_name);
  FitDetailColumns(dialog);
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
