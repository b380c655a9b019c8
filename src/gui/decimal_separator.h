// The decimal separator of the user's regional settings: read when
// the program starts and again whenever the system announces a change.
#pragma once

class QLocale;

namespace avalanche::gui {

// locale's decimal separator when it is one printable ASCII character; "."
// when the locale gives none or one the report cannot carry as a byte.
char DecimalSeparatorOf(const QLocale& locale);

// The separator as last read; "." until the first read.
char DecimalSeparator();

// Reads the separator anew from the regional settings: the default QLocale,
// which is the system's unless something has set another default.
void ReadDecimalSeparator();

}  // namespace avalanche::gui
