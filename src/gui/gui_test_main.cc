// The window tests run on Qt's offscreen platform, each with a temporary HOME
// of its own (see GuiTest), so that none touches the user's report file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QByteArray>
#include <QDir>

#include "core/primitives/skipjack2/skipjack2.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // A home (and runtime directory) of the process's own until a test sets
  // its own.
  QByteArray home = QDir::tempPath().toLocal8Bit() + "/avalanche-gui-tests-XXXXXX";
  if (mkdtemp(home.data()) != nullptr) {
    qputenv("HOME", home);
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) qputenv("XDG_RUNTIME_DIR", home);
    // Qt looks the settings folder up once per process; without this it
    // would be the first test's home, which the file dialog's settings would
    // make anew after that test has removed it.
    qputenv("XDG_CONFIG_HOME", home + "/.config");
  }
  avalanche::BuildPermTable();
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  QDir(QString::fromLocal8Bit(home)).removeRecursively();
  return result;
}
