// avalanche: the program's window.
#include <QApplication>
#include <QByteArray>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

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

// The avalanche-cli that comes with this program: beside it, in the build
// directory and where both are installed alike.
std::string CliBesideProgram() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string("avalanche-cli") : (program.parent_path() / "avalanche-cli").string();
}

}  // namespace

int main(int argc, char** argv) {
  // Start-up: the units' initialisation (the generator seeded and past the
  // draws of PermTable) before any window exists.
  avalanche::BuildPermTable();
  if (!HasDisplay()) {
    const std::string cli = CliBesideProgram();
    std::fprintf(stderr,
                 "avalanche: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); without a "
                 "window run %s instead, e.g. %s --primitive \"SkipJack(Table)\" --blocks 100 "
                 "--keys 1 --rounds 1\n",
                 cli.c_str(), cli.c_str());
    return 1;
  }
  QApplication application(argc, argv);
  avalanche::gui::InstallQtTranslation();
  avalanche::gui::TForm1 form;
  form.show();
  return application.exec();
}
