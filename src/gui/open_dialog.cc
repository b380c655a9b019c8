#include "gui/open_dialog.h"

#include <QEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLocale>
#include <QStringList>
#include <QStyleOptionViewItem>
#include <QTimer>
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

namespace {

// Fits the columns of a file dialog's detail view (see FitDetailColumns) on
// the next turn of the event loop, once however often it was asked: fitting
// can show or hide the horizontal scroll bar, which resizes the viewport
// from within. A child of the view, so that it goes with it.
class DetailColumnFitter : public QObject {
 public:
  explicit DetailColumnFitter(QTreeView& view) : QObject(&view), view_(view) {
    pending_.setSingleShot(true);
    pending_.setInterval(0);
    connect(&pending_, &QTimer::timeout, this, &DetailColumnFitter::Fit);
    view.viewport()->installEventFilter(this);
  }

  void Schedule() { pending_.start(); }

  void Fit() const {
    QHeaderView* header = view_.header();
    for (int column = 1; column < header->count(); ++column) view_.resizeColumnToContents(column);
    // Below a quarter of the view the names would be cut to little; the view
    // scrolls instead.
    const int width = view_.viewport()->width();
    const int others = header->length() - header->sectionSize(0);
    header->resizeSection(0, std::max(width / 4, width - others));
  }

 protected:
  // The viewport narrows when the vertical scroll bar appears, which Qt
  // decides after the entries are in, and with the dialog's size.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize) Schedule();
    return QObject::eventFilter(watched, event);
  }

 private:
  QTreeView& view_;
  QTimer pending_;
};

}  // namespace

void FitDetailColumns(QFileDialog& dialog) {
  auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
  auto* files = dialog.findChild<QFileSystemModel*>();
  if (view == nullptr || files == nullptr) return;
  auto* fitter = new DetailColumnFitter(*view);
  fitter->Fit();
  // A folder's entries arrive after the dialog is shown; Qt reads them anew
  // in each folder the user opens (again too), and when files come or go.
  QObject::connect(files, &QFileSystemModel::directoryLoaded, fitter,
                   &DetailColumnFitter::Schedule);
}

void RussianFileSizeDelegate::initStyleOption(QStyleOptionViewItem* option,
                                              const QModelIndex& index) const {
  QStyledItemDelegate::initStyleOption(option, index);
  const auto* files = qobject_cast<const QFileSystemModel*>(index.model());
  if (files == nullptr || files->isDir(index)) return;
  // The traditional format counts in 1024s as Qt's file list does, under
  // the names the locale has.
  option->text = QLocale::system().formattedDataSize(files->size(index), 2,
                                                     QLocale::DataSizeTraditionalFormat);
}

void ShowRussianFileSizes(QFileDialog& dialog) {
  if (QLocale::system().language() != QLocale::Russian) return;
  auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
  auto* files = dialog.findChild<QFileSystemModel*>();
  if (view == nullptr || files == nullptr) return;
  // Qt's file list has its sizes in its second column.
  view->setItemDelegateForColumn(1, new RussianFileSizeDelegate(view));
}

std::optional<QString> QtFileDialogBackend::GetOpenFileName(QWidget* parent, const QString& title,
                                                            const QString& qt_filter,
                                                            const QString& file_name) {
  QFileDialog dialog(parent, title);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilter(qt_filter);
  if (!file_name.isEmpty()) dialog.selectFile(file_name);
  ShowRussianFileSizes(dialog);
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
