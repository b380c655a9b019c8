#include "gui/design_font.h"

#include <QString>
#include <QStringList>

namespace avalanche::gui {

QFont DesignFont() {
  // A local static, so the first call registers the substitutions and later calls do not add them
  // again.
  static const bool substituted = [] {
    QFont::insertSubstitutions(
        QStringLiteral("MS Sans Serif"),
        {QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Liberation Sans"),
         QStringLiteral("Arimo"), QStringLiteral("Arial")});
    return true;
  }();
  (void)substituted;
  return QFont(QStringLiteral("MS Sans Serif"), 8);
}

}  // namespace avalanche::gui
