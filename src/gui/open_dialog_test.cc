#include "gui/open_dialog.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QStyleOptionViewItem>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/testing/locale.h"
#include "core/testing/process.h"
#include "gui/gui_test_support.h"
#include "gui/qt_translation.h"

namespace avalanche::gui::testing {
namespace {

using OpenDialogTest = GuiTest;

TEST_F(OpenDialogTest, QtNameFilterFromTheVclForm) {
#ifdef Q_OS_WIN
  EXPECT_EQ(QtNameFilter(QString::fromUtf8("Любые файлы (*.*)|*.*")),
            QString::fromUtf8("Любые файлы (*.*)"));
#else
  // "*.*" would leave out every name without a dot here.
  EXPECT_EQ(QtNameFilter(QString::fromUtf8("Любые файлы (*.*)|*.*")),
            QString::fromUtf8("Любые файлы (*)"));
  EXPECT_EQ(QtNameFilter("All|*.*"), "All (*)");
#endif
  EXPECT_EQ(QtNameFilter("Text files (*.txt)|*.txt|Sources|*.pas;*.dpr"),
            "Text files (*.txt);;Sources (*.pas *.dpr)");
  EXPECT_EQ(QtNameFilter(""), "");
}

TEST_F(OpenDialogTest, KeepsTheLastChosenNameAndFillsItIn) {
  QWidget owner;
  TOpenDialog dialog(&owner);
  ScriptedFileDialog backend;
  dialog.SetBackend(&backend);
  dialog.SetFilter(QString::fromUtf8("Любые файлы (*.*)|*.*"));
  dialog.SetTitle("first");
  backend.Answer("/data/one");
  backend.Answer(std::nullopt);
  backend.Answer("/data/two");

  EXPECT_TRUE(dialog.Execute());
  EXPECT_EQ(dialog.FileName(), "/data/one");
  dialog.SetTitle("second");
  EXPECT_FALSE(dialog.Execute());
  EXPECT_EQ(dialog.FileName(), "/data/one") << "cancel keeps the name";
  EXPECT_TRUE(dialog.Execute());
  EXPECT_EQ(dialog.FileName(), "/data/two");

  ASSERT_EQ(backend.Calls().size(), 3U);
  EXPECT_EQ(backend.Calls()[0].title, "first");
  EXPECT_EQ(backend.Calls()[0].file_name, "");
  EXPECT_EQ(backend.Calls()[0].qt_filter, QtNameFilter(QString::fromUtf8("Любые файлы (*.*)|*.*")));
  EXPECT_EQ(backend.Calls()[1].title, "second");
  EXPECT_EQ(backend.Calls()[1].file_name, "/data/one");
  EXPECT_EQ(backend.Calls()[2].file_name, "/data/one");
}

// Runs inspect on the platform's file dialog once it is shown.
void WhenDialogShown(std::function<void(QFileDialog&)> inspect) {
  auto poll = std::make_shared<std::function<void()>>();
  *poll = [inspect, poll] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<QFileDialog*>(widget);
      if (dialog != nullptr && dialog->isVisible()) {
        inspect(*dialog);
        return;
      }
    }
    QTimer::singleShot(10, *poll);
  };
  QTimer::singleShot(0, *poll);
}

TEST_F(OpenDialogTest, ThePlatformDialogShowsTitleFilterAndName) {
  const QString chosen = WriteFile("data.bin", "x");
  QWidget owner;
  TOpenDialog dialog(&owner);
  dialog.SetFilter(QString::fromUtf8("Любые файлы (*.*)|*.*"));
  dialog.SetTitle(QString::fromUtf8("Выбор файла данных"));
  dialog.SetFileName(chosen);
  bool seen = false;
  WhenDialogShown([&](QFileDialog& shown) {
    seen = true;
    EXPECT_EQ(shown.windowTitle(), QString::fromUtf8("Выбор файла данных"));
    EXPECT_EQ(shown.nameFilters(), QStringList{QtNameFilter(dialog.Filter())});
    EXPECT_EQ(shown.acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(QDir(shown.directory()).canonicalPath(), QFileInfo(chosen).dir().canonicalPath());
    shown.reject();
  });
  EXPECT_FALSE(dialog.Execute());
  EXPECT_TRUE(seen);
  EXPECT_EQ(dialog.FileName(), chosen);
}

TEST_F(OpenDialogTest, ThePlatformDialogReturnsTheChosenName) {
  const QString chosen = WriteFile("keys", "k");  // a name without a dot
  QWidget owner;
  TOpenDialog dialog(&owner);
  dialog.SetFilter(QString::fromUtf8("Любые файлы (*.*)|*.*"));
  WhenDialogShown([&](QFileDialog& shown) {
    shown.selectFile(chosen);
    QMetaObject::invokeMethod(&shown, "accept");
  });
  ASSERT_TRUE(dialog.Execute());
  EXPECT_EQ(QFileInfo(dialog.FileName()).canonicalFilePath(),
            QFileInfo(chosen).canonicalFilePath());
}

// Qt's own sizes would cut the type "Markdown document" and the header of a
// translation.
TEST_F(OpenDialogTest, ThePlatformDialogShowsEveryColumnWhole) {
  WriteFile("README.md", "# notes\n");
  WriteFile("a-data-file-with-a-long-name.bin", std::string(123456, 'x'));
  const QString chosen = WriteFile("keys.bin", "k");
  QWidget owner;
  TOpenDialog dialog(&owner);
  dialog.SetFilter(QString::fromUtf8("Любые файлы (*.*)|*.*"));
  dialog.SetFileName(chosen);
  bool seen = false;
  WhenDialogShown([&](QFileDialog& shown) {
    auto* view = shown.findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->model()->rowCount(view->rootIndex()) == 3; }));
    QTest::qWait(50);  // the folder's "loaded" signal follows its rows
    seen = true;
    QHeaderView* header = view->header();
    const QAbstractItemView& entries = *view;  // where the size hint is public
    for (int column = 1; column < header->count(); ++column) {
      SCOPED_TRACE(view->model()->headerData(column, Qt::Horizontal).toString().toStdString());
      EXPECT_GE(header->sectionSize(column), entries.sizeHintForColumn(column)) << "the entries";
      EXPECT_GE(header->sectionSize(column), header->sectionSizeHint(column)) << "the header";
    }
    EXPECT_LE(header->length(), view->viewport()->width()) << "every column in view";
    shown.reject();
  });
  EXPECT_FALSE(dialog.Execute());
  EXPECT_TRUE(seen);
}

// A file of size bytes in dir, last modified at modified (local time).
void MakeFile(const QDir& dir, const QString& name, qint64 size, const QDateTime& modified) {
  QFile file(dir.filePath(name));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_TRUE(file.resize(size));
  ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
}

// Shows the platform's dialog over the window's own start-up (Qt's
// translation installed for the process's locale) in folder, and runs
// inspect on its file list once the folder's entries are in.
void InspectDialogIn(const QString& folder, int entries,
                     std::function<void(QFileDialog&, QTreeView&)> inspect) {
  InstallQtTranslation();
  QWidget owner;
  TOpenDialog dialog(&owner);
  dialog.SetFilter(QString::fromUtf8("Любые файлы (*.*)|*.*"));
  dialog.SetFileName(QDir(folder).filePath(QStringLiteral("chosen.bin")));
  bool seen = false;
  WhenDialogShown([&](QFileDialog& shown) {
    auto* view = shown.findChild<QTreeView*>(QStringLiteral("treeView"));
    if (view != nullptr &&
        QTest::qWaitFor([&] { return view->model()->rowCount(view->rootIndex()) == entries; })) {
      QTest::qWait(100);  // the scroll bar and the dialog's own updates follow the rows
      seen = true;
      inspect(shown, *view);
    }
    shown.reject();
  });
  EXPECT_FALSE(dialog.Execute());
  EXPECT_TRUE(seen) << "the dialog's list of " << entries << " entries";
}

// What the view shows in a cell: the model's text, as the cell's delegate
// makes it.
QString ShownText(const QTreeView& view, const QModelIndex& index) {
  const auto* sizes =
      dynamic_cast<const RussianFileSizeDelegate*>(view.itemDelegateForIndex(index));
  if (sizes == nullptr) return index.data().toString();
  QStyleOptionViewItem option;
  sizes->initStyleOption(&option, index);
  return option.text;
}

// Runs the disabled test child of this program under locale (LC_ALL), on
// the offscreen platform, and expects it to pass.
void ExpectChildPassesUnder(const char* locale, const char* child) {
  SCOPED_TRACE(locale);
  const std::string self = QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString();
  const avalanche::testing::ProcessResult result = avalanche::testing::RunProcess(
      self,
      {"--gtest_also_run_disabled_tests", std::string("--gtest_filter=OpenDialogChild.") + child},
      {std::string("LC_ALL=") + locale, "QT_QPA_PLATFORM=offscreen"});
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("[  PASSED  ] 1 test."), std::string::npos) << result.out;
}

// Qt's texts of its file list as Qt has them in English.
const QStringList kQtEnglishListTexts = {"Name",          "Size",     "Type",  "Kind",
                                         "Date Modified", "Folder",   "File",  "Drive",
                                         "File Folder",   "Shortcut", "Alias", "Unknown"};

// Not a test of its own: run by the test below under a Russian locale.
TEST(OpenDialogChild, DISABLED_ShowsRussianTexts) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  const QDir folder(home.path());
  const QDateTime modified = QDateTime::currentDateTime().addDays(-3);
  ASSERT_TRUE(folder.mkdir(QStringLiteral("keys")));
  MakeFile(folder, QStringLiteral("tiny.bin"), 41, modified);
  MakeFile(folder, QStringLiteral("data.bin"), 123456, modified);
  MakeFile(folder, QStringLiteral("big.bin"), 5 * 1024 * 1024, modified);
  const std::vector<std::pair<QString, QString>> expected = {
      {QStringLiteral("keys"), QString::fromUtf8("Папка")},
      {QStringLiteral("data.bin"), QString::fromUtf8("120,56 кБ")},
      {QStringLiteral("big.bin"), QString::fromUtf8("5,00 МБ")}};
  InspectDialogIn(folder.path(), 4, [&](QFileDialog& shown, QTreeView& view) {
    auto* files = shown.findChild<QFileSystemModel*>();
    ASSERT_NE(files, nullptr);
    QAbstractItemModel& model = *view.model();
    QStringList texts;
    for (int column = 0; column < model.columnCount(view.rootIndex()); ++column) {
      texts << model.headerData(column, Qt::Horizontal).toString();
    }
    for (int row = 0; row < model.rowCount(view.rootIndex()); ++row) {
      for (int column = 1; column < model.columnCount(view.rootIndex()); ++column) {
        texts << ShownText(view, model.index(row, column, view.rootIndex()));
      }
    }
    // What the list shows for "Компьютер": the root folder.
    texts << files->index(QStringLiteral("/"), 2).data().toString();
    for (const QString& text : texts) {
      SCOPED_TRACE(text.toStdString());
      EXPECT_FALSE(kQtEnglishListTexts.contains(text)) << "Qt's English text";
      EXPECT_FALSE(text.contains(QStringLiteral("iB")) || text.contains(QStringLiteral("byte")))
          << "an English unit";
    }
    EXPECT_EQ(texts.constLast().toStdString(), "Диск") << "the root folder's type";
    for (const auto& [name, shown_text] : expected) {
      SCOPED_TRACE(name.toStdString());
      const QModelIndex entry = files->index(folder.filePath(name));
      const int column = name == QStringLiteral("keys") ? 2 : 1;
      EXPECT_EQ(ShownText(view, entry.siblingAtColumn(column)).toStdString(),
                shown_text.toStdString());
    }
  });
}

// Qt's translation leaves the file types of the list in English, and Qt
// names the larger sizes in English units whatever the language.
TEST(OpenDialogLocaleTest, TheFileListIsRussianUnderARussianLocale) {
  AVALANCHE_REQUIRE_LOCALE("ru_RU.UTF-8");
  ExpectChildPassesUnder("ru_RU.UTF-8", "DISABLED_ShowsRussianTexts");
}

// Each column as wide as its header and its widest entry, and in view.
void ExpectEveryColumnWhole(const QTreeView& view) {
  const QHeaderView& header = *view.header();
  const QAbstractItemView& entries = view;  // where the size hint is public
  for (int column = 0; column < header.count(); ++column) {
    SCOPED_TRACE(view.model()->headerData(column, Qt::Horizontal).toString().toStdString());
    EXPECT_GE(header.sectionSize(column), entries.sizeHintForColumn(column)) << "the entries";
    EXPECT_GE(header.sectionSize(column), header.sectionSizeHint(column)) << "the header";
    EXPECT_GE(header.sectionViewportPosition(column), 0) << "in view";
    EXPECT_LE(header.sectionViewportPosition(column) + header.sectionSize(column),
              view.viewport()->width())
        << "in view";
  }
}

// Not a test of its own: run by the test below under each locale.
TEST(OpenDialogChild, DISABLED_ShowsEveryColumnWhole) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  const QDir folder(home.path());
  // More entries than the list has room for (its scroll bar then narrows
  // it), in the folder and its subfolder; a later file brings wider dates
  // (under C.UTF-8).
  const QDateTime early(QDate(2025, 1, 1), QTime(1, 11, 11));
  const QDateTime late(QDate(2025, 5, 28), QTime(22, 58, 58));
  const QDir subfolder(folder.filePath(QStringLiteral("keys")));
  ASSERT_TRUE(folder.mkdir(QStringLiteral("keys")));
  const int files = 60;
  for (int i = 0; i < files; ++i) {
    MakeFile(folder, QStringLiteral("data-%1.bin").arg(i, 2, 10, QLatin1Char('0')), 100 + i, early);
    MakeFile(subfolder, QStringLiteral("key-%1.bin").arg(i, 2, 10, QLatin1Char('0')), 1, early);
  }
  MakeFile(folder, QStringLiteral("README.md"), 9, early);
  InspectDialogIn(folder.path(), files + 2, [&](QFileDialog& shown, QTreeView& view) {
    {
      SCOPED_TRACE("as opened");
      ExpectEveryColumnWhole(view);
    }
    {
      SCOPED_TRACE("after a file of a later date appeared");
      MakeFile(folder, QStringLiteral("notes.txt"), 10, late);
      ASSERT_TRUE(
          QTest::qWaitFor([&] { return view.model()->rowCount(view.rootIndex()) == files + 3; }));
      QTest::qWait(100);
      ExpectEveryColumnWhole(view);
    }
    {
      SCOPED_TRACE("widened");
      shown.resize(shown.width() + 150, shown.height());
      QTest::qWait(100);
      ExpectEveryColumnWhole(view);
    }
    {
      SCOPED_TRACE("narrowed");
      const QHeaderView& header = *view.header();
      const QAbstractItemView& entries = view;
      const int name_needs = std::max(
          {entries.sizeHintForColumn(0), header.sectionSizeHint(0), view.viewport()->width() / 4});
      const int narrower = (header.sectionSize(0) - name_needs) / 2;
      ASSERT_GE(narrower, 10) << "room for the name to give";
      shown.resize(shown.width() - narrower, shown.height());
      QTest::qWait(100);
      ExpectEveryColumnWhole(view);
    }
    {
      SCOPED_TRACE("in the subfolder and back");
      const QModelIndex keys = view.model()->index(0, 0, view.rootIndex());
      ASSERT_EQ(keys.data().toString(), "keys");
      const auto shows = [&](const QString& path, int entries) {
        const QModelIndex root = view.rootIndex();
        return QDir(root.data(QFileSystemModel::FilePathRole).toString()) == QDir(path) &&
               view.model()->rowCount(root) == entries;
      };
      view.setFocus(Qt::OtherFocusReason);
      view.setCurrentIndex(keys);
      QTest::keyClick(&view, Qt::Key_Return);
      ASSERT_TRUE(QTest::qWaitFor([&] { return shows(subfolder.path(), files); }))
          << view.rootIndex().data(QFileSystemModel::FilePathRole).toString().toStdString();
      QTest::qWait(100);
      ExpectEveryColumnWhole(view);
      auto* back = shown.findChild<QToolButton*>(QStringLiteral("backButton"));
      ASSERT_NE(back, nullptr);
      QTest::mouseClick(back, Qt::LeftButton);
      ASSERT_TRUE(QTest::qWaitFor([&] { return shows(folder.path(), files + 3); }));
      QTest::qWait(100);
      ExpectEveryColumnWhole(view);
    }
  });
}

// Columns fitted once would be cut by what comes after: the scroll bar, a
// narrower dialog, a file with a longer date, another folder's entries.
TEST(OpenDialogLocaleTest, EveryColumnIsWholeInEachLocale) {
  for (const char* locale : {"C.UTF-8", "ru_RU.UTF-8"}) {
    AVALANCHE_REQUIRE_LOCALE(locale);
    ExpectChildPassesUnder(locale, "DISABLED_ShowsEveryColumnWhole");
  }
}

}  // namespace
}  // namespace avalanche::gui::testing
