/*
 * Tests the choice of separator for given locales, then the stored separator, which must change on
 * a read and not before.
 */
#include "gui/decimal_separator.h"

#include <gtest/gtest.h>

#include <QLocale>

#include "gui/gui_test_support.h"

namespace avalanche::gui::testing {
namespace {

using DecimalSeparatorTest = GuiTest;

TEST_F(DecimalSeparatorTest, OfLocale) {
  EXPECT_EQ(DecimalSeparatorOf(QLocale::c()), '.');
  EXPECT_EQ(DecimalSeparatorOf(QLocale(QLocale::English, QLocale::UnitedStates)), '.');
  EXPECT_EQ(DecimalSeparatorOf(QLocale(QLocale::Russian, QLocale::Russia)), ',');
  EXPECT_EQ(DecimalSeparatorOf(QLocale(QLocale::German, QLocale::Germany)), ',');
  // U+066B, no single byte of the report: "." instead.
  EXPECT_EQ(DecimalSeparatorOf(QLocale(QLocale::Arabic, QLocale::SaudiArabia)), '.');
}

TEST_F(DecimalSeparatorTest, ReadAnewFromTheSettings) {
  // The stored value is shared by the process, so this holds only while no other separator has
  // been left in it.
  EXPECT_EQ(DecimalSeparator(), '.');
  QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
  EXPECT_EQ(DecimalSeparator(), '.') << "kept until read again";
  ReadDecimalSeparator();
  EXPECT_EQ(DecimalSeparator(), ',');
  // A locale with a point shows that a later read replaces the comma, and brings the stored
  // separator back to its initial value.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
  ReadDecimalSeparator();
  EXPECT_EQ(DecimalSeparator(), '.');
}

}  // namespace
}  // namespace avalanche::gui::testing
