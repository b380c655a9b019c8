// avalanche: the bench's window.
#include <QApplication>
#include <QByteArray>
#include <cstdio>

#include "core/primitives/skipjack2/skipjack2.h"
#include "gui/form1.h"
#include "gui/qt_translation.h"

namespace {

// Whether Qt can show a window here: always on Windows and macOS; elsewhere
// when an X11 or Wayland display is named or another platform is asked for.
bool HasDisplay() {
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
  return true;
#else
  return !qEnvironmentVariableIsEmpty("DISPLAY") ||
         !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
         !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
#endif
}

}  // namespace

int main(int argc, char** argv) {
  // Start-up: the units' initialisation (PermTable, the seeded generator)
  // before any window exists.
  avalanche::BuildPermTable();
  if (!HasDisplay()) {
    std::fputs(
        "avalanche: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); without a window run "
        "build/avalanche-cli instead, e.g. build/avalanche-cli --primitive \"SkipJack(Table)\" "
        "--blocks 100 --keys 1 --rounds 1\n",
        stderr);
    return 1;
  }
  QApplication application(argc, argv);
  avalanche::gui::InstallQtTranslation();
  avalanche::gui::TForm1 form;
  form.show();
  return application.exec();
}
