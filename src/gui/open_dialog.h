// TOpenDialog: the file-open dialog the input sets are chosen in:
// a title, a filter in the VCL form "description|patterns|...", the file name
// last chosen (kept, and filled in the next time), and cancel.
#pragma once

#include <QObject>
#include <QString>
#include <QStyledItemDelegate>
#include <optional>

class QFileDialog;
class QWidget;

namespace avalanche::gui {

// The filter in Qt's form "description (patterns);;...". VCL patterns are
// separated by ';', Qt's by spaces. A description that already ends with its
// patterns in parentheses is not given them again. Outside Windows "*.*"
// becomes "*", since there it would leave out every name without a dot.
QString QtNameFilter(const QString& vcl_filter);

// Qt's own file dialog sizes its Size, Type and Date columns for short
// English samples, and cuts most values and the Russian headers. Sizes each
// of them to its header and the entries shown, and gives the name column the
// rest of the view (at least a quarter of it, beyond which the view scrolls):
// now, and again whenever Qt has read a folder's entries (one opened, opened
// again, files come or gone) or the view's width changes (the scroll bar
// shown or hidden, the dialog resized). Does nothing to a dialog of the
// platform's own (without Qt's file list).
void FitDetailColumns(QFileDialog& dialog);

// The Size column of Qt's file list in the units that Qt's Russian locale
// data has names for (кБ, МБ, ГБ, ...) instead of the English KiB, MiB, GiB
// Qt falls back to; the sizes (1024-based, two decimals) and the byte counts
// stay as Qt gives them. Folders, and models other than QFileSystemModel,
// keep Qt's text.
class RussianFileSizeDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // Public, so that the text a cell shows can be read back.
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

// Under a Russian system locale (the one Qt's file list formats sizes in),
// shows the dialog's Size column with RussianFileSizeDelegate. Does nothing
// under any other, nor to a dialog of the platform's own.
void ShowRussianFileSizes(QFileDialog& dialog);

// What shows the dialog; replaceable so that tests can answer it.
class FileDialogBackend {
 public:
  virtual ~FileDialogBackend() = default;
  // Shows a modal file-open dialog over parent with title and the Qt filter,
  // starting with file_name filled in (when not empty). The chosen name, or
  // nothing when the user cancelled.
  virtual std::optional<QString> GetOpenFileName(QWidget* parent, const QString& title,
                                                 const QString& qt_filter,
                                                 const QString& file_name) = 0;
};

// The platform's dialog (QFileDialog, default options, its columns fitted by
// FitDetailColumns, sizes by ShowRussianFileSizes): any name may be typed,
// an existing file need not be chosen.
class QtFileDialogBackend : public FileDialogBackend {
 public:
  std::optional<QString> GetOpenFileName(QWidget* parent, const QString& title,
                                         const QString& qt_filter,
                                         const QString& file_name) override;
};

class TOpenDialog : public QObject {
  Q_OBJECT

 public:
  // owner is the window the dialog is shown over.
  explicit TOpenDialog(QWidget* owner);

  QString Title() const { return title_; }
  void SetTitle(const QString& title) { title_ = title; }
  QString Filter() const { return filter_; }
  void SetFilter(const QString& filter) { filter_ = filter; }
  QString FileName() const { return file_name_; }
  void SetFileName(const QString& file_name) { file_name_ = file_name; }

  // Shows the dialog. True with FileName set to the chosen name; false when
  // the user cancelled, FileName then unchanged.
  bool Execute();

  // Installs backend (not owned); nullptr restores the platform's dialog.
  void SetBackend(FileDialogBackend* backend) { backend_ = backend; }

 private:
  QWidget* owner_;
  FileDialogBackend* backend_ = nullptr;
  QString title_;
  QString filter_;
  QString file_name_;
};

}  // namespace avalanche::gui
