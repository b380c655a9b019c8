/*
 * Keeps one process-wide separator, which changes only when ReadDecimalSeparator is called.
 */
#include "gui/decimal_separator.h"

#include <QLocale>
#include <QString>

namespace avalanche::gui {
namespace {

char g_decimal_separator = '.';

}  // namespace

char DecimalSeparatorOf(const QLocale& locale) {
  const QString point = locale.decimalPoint();
  if (point.size() != 1) return '.';
  const char16_t ch = point[0].unicode();
  // Only visible ASCII passes, so the cast below cannot lose anything; a no-break space gives ".".
  if (ch <= u' ' || ch >= 0x7F) return '.';
  return static_cast<char>(ch);
}

char DecimalSeparator() {
  return g_decimal_separator;
}

void ReadDecimalSeparator() {
  g_decimal_separator = DecimalSeparatorOf(QLocale());
}

}  // namespace avalanche::gui
