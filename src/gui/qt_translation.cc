#include "gui/qt_translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace avalanche::gui {

namespace {

// Qt's translation, with the file types of Qt's file list (a folder, a
// drive, a link) filled in: Qt 6 asks for them under
// QAbstractFileIconProvider, which Qt's translations do not have yet; they
// have the same words under QFileDialog, where Qt 5 asked for them. A
// translation that has them under the new name is taken as it is.
class QtTranslator : public QTranslator {
 public:
  using QTranslator::QTranslator;

  // Called from Qt's file-information thread as well; reads only the loaded
  // translation.
  QString translate(const char* context, const char* source_text, const char* disambiguation,
                    int n) const override {
    QString text = QTranslator::translate(context, source_text, disambiguation, n);
    if (text.isEmpty() && qstrcmp(context, "QAbstractFileIconProvider") == 0) {
      text = QTranslator::translate("QFileDialog", source_text, nullptr, n);
    }
    return text;
  }
};

}  // namespace

bool InstallQtTranslation() {
  if (QLocale().language() != QLocale::Russian) return false;
  // Owned by the application, so that it lives as long as Qt may ask it.
  auto* translator = new QtTranslator(QCoreApplication::instance());
  if (!translator->load(QStringLiteral("qtbase_ru"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  return QCoreApplication::installTranslator(translator);
}

}  // namespace avalanche::gui
