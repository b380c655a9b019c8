#include "gui/open_dialog.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QWidget>
#include <functional>

#include "gui/gui_test_support.h"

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

}  // namespace
}  // namespace avalanche::gui::testing
