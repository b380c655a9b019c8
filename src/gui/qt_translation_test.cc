/*
 * Checks the language of Qt's own texts by running this test program again as a child process
 * under a chosen locale. The child installs the translation, builds a file dialog and a message
 * box, and prints their texts as "qt: name=text" lines. The parent parses these lines into a map
 * and compares the whole map with the expected one, so a missing or extra text fails as well as a
 * wrong one. A process per locale keeps an installed translator from reaching the next case.
 */
#include "gui/qt_translation.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractFileIconProvider>
#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTreeView>
#include <iostream>
#include <map>
#include <string>

namespace avalanche::gui::testing {
namespace {

// Not a test of its own: the child process of the test below, started with
// the locale under test. Prints Qt's texts after the start-up step.
TEST(QtTranslationChild, DISABLED_PrintQtTexts) {
  // Comes before the widgets are built, so that they take their texts with the translator already
  // in place.
  std::cout << "qt: installed=" << (InstallQtTranslation() ? "yes" : "no") << '\n';
  QFileDialog dialog;
  // The labels, the tree view and its model read below belong to the dialog Qt draws itself; a
  // native dialog would not have them.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  const auto print = [](const char* name, const QString& text) {
    std::cout << "qt: " << name << '=' << text.toStdString() << '\n';
  };
  print("look-in", dialog.labelText(QFileDialog::LookIn));
  print("file-name", dialog.labelText(QFileDialog::FileName));
  print("cancel", dialog.labelText(QFileDialog::Reject));
  auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
  ASSERT_NE(view, nullptr);
  const char* const columns[] = {"name", "size", "type", "date"};
  for (int column = 0; column < 4; ++column) {
    print(columns[column], view->model()->headerData(column, Qt::Horizontal).toString());
  }
  QMessageBox box;
  box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
  print("box-cancel", box.button(QMessageBox::Cancel)->text());
  // The Type column of the file dialog's list.
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString link = folder.filePath(QStringLiteral("link"));
  // QFileInfo follows a link when asked whether it is a file or a folder, so a link to something
  // real would be typed as its target. This one points at nothing and is left to be typed as a
  // link.
  ASSERT_TRUE(QFile::link(folder.filePath(QStringLiteral("missing")), link));
  const QAbstractFileIconProvider types;
  print("folder-type", types.type(QFileInfo(folder.path())));
  print("drive-type", types.type(QFileInfo(QStringLiteral("/"))));
  print("link-type", types.type(QFileInfo(link)));
}

// Lines without the prefix, such as the test framework's own, are skipped. In "qt: look-in=Look
// in:" the first '=' is at 11, so the name is the 7 characters from 4 on, and the rest of the line
// is the text.
std::map<std::string, std::string> QtTextsUnder(const QString& locale) {
  QProcess child;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("LC_ALL", locale);
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  child.setProcessEnvironment(environment);
  // The child's test is named DISABLED_, which keeps it out of ordinary runs; it needs both the
  // flag and the filter to run.
  child.start(QCoreApplication::applicationFilePath(),
              {"--gtest_also_run_disabled_tests",
               "--gtest_filter=QtTranslationChild.DISABLED_PrintQtTexts"});
  EXPECT_TRUE(child.waitForFinished(60000));
  const QByteArray output = child.readAllStandardOutput();
  EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
  std::map<std::string, std::string> texts;
  for (const QByteArray& line : output.split('\n')) {
    const qsizetype equals = line.indexOf('=');
    if (line.startsWith("qt: ") && equals > 0) {
      texts[line.mid(4, equals - 4).toStdString()] = line.mid(equals + 1).toStdString();
    }
  }
  return texts;
}

TEST(QtTranslationTest, QtsOwnTextsAreRussianUnderARussianLocale) {
  const std::map<std::string, std::string> russian = {{"installed", "yes"},
                                                      {"look-in", "Перейти к:"},
                                                      {"file-name", "&Имя файла:"},
                                                      {"cancel", "Отмена"},
                                                      {"name", "Имя"},
                                                      {"size", "Размер"},
                                                      {"type", "Тип"},
                                                      {"date", "Дата изменения"},
                                                      {"box-cancel", "Отмена"},
                                                      {"folder-type", "Папка"},
                                                      {"drive-type", "Диск"},
                                                      {"link-type", "Ярлык"}};
  const std::map<std::string, std::string> english = {
      {"installed", "no"},       {"look-in", "Look in:"},   {"file-name", "File &name:"},
      {"cancel", "Cancel"},      {"name", "Name"},          {"size", "Size"},
      {"type", "Type"},          {"date", "Date Modified"}, {"box-cancel", "Cancel"},
      {"folder-type", "Folder"}, {"drive-type", "Drive"},   {"link-type", "Shortcut"}};
  EXPECT_EQ(QtTextsUnder("ru_RU.UTF-8"), russian);
  EXPECT_EQ(QtTextsUnder("C"), english);
  EXPECT_EQ(QtTextsUnder("de_DE.UTF-8"), english) << "only Russian is installed";
}

}  // namespace
}  // namespace avalanche::gui::testing
