// The window under the process's own regional settings, and the same test run
// by a child process under a comma locale: Qt sets the process's C locale
// from the environment when the application object is made, and the report
// must not follow it except in its one decimal separator.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QLocale>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/text/report.h"
#include "core/testing/locale.h"
#include "core/testing/process.h"
#include "core/testing/text.h"
#include "gui/decimal_separator.h"
#include "gui/gui_test_support.h"
#include "gui/memo.h"
#include "gui/spin_edit.h"

namespace avalanche::gui::testing {
namespace {

using avalanche::testing::kCommaLocale;
using avalanche::testing::ProcessResult;
using avalanche::testing::RunProcess;

// Set by the child-process test below to the separator the locale gives.
constexpr const char* kExpectedSeparatorVariable = "AVALANCHE_TEST_EXPECTED_SEPARATOR";

class RegionalSettingsTest : public FormTest {};

// An IDEA run in load mode with the separator of the process's regional
// settings shows and writes byte for byte the lines that the command line
// prints under the C locale with that separator.
TEST_F(RegionalSettingsTest, ReportIsTheCommandLinesUnderTheCLocale) {
  QLocale::setDefault(QLocale::system());
  ReadDecimalSeparator();
  const std::string separator(1, DecimalSeparator());
  if (const char* expected = std::getenv(kExpectedSeparatorVariable)) {
    ASSERT_EQ(separator, expected);
  }
  const QString data = WriteFile("idea.data", PatternBytes(301, 53));
  const QString keys = WriteFile("idea.keys", PatternBytes(41, 29));
  PickItem(0);
  TypeInto(form_->SpinEditMaxN, "120");
  TypeInto(form_->SpinEditMaxK, "0");
  TypeInto(form_->SpinEditMaxR, "3");
  dialog_.Answer(data);
  dialog_.Answer(keys);
  ClickTest();
  ASSERT_TRUE(error_box_.Boxes().empty()) << error_box_.Boxes()[0].text.toStdString();

  const ProcessResult cli =
      RunProcess(AVALANCHE_CLI_PATH,
                 {"--primitive", "IDEA", "--data", QFile::encodeName(data).toStdString(),
                  "--key-file", QFile::encodeName(keys).toStdString(), "--blocks", "120", "--keys",
                  "0", "--rounds", "3", "--decimal-separator", separator},
                 {"LC_ALL=C"});
  ASSERT_EQ(cli.exit_code, 0) << cli.err;
  const auto lines = avalanche::testing::Lines(cli.out);
  ASSERT_EQ(lines.size(), 6U);
  EXPECT_EQ(form_->Memo1->Text().toStdString(), ("Memo1" + JoinedLines(lines)).toStdString());
  EXPECT_EQ(ReadBytes(ReportFile()), ReportFileContents(lines));
}

// The test above in a child process whose comma locale is set by LC_ALL or
// by LC_NUMERIC alone.
TEST(CommaLocaleWindowTest, ReportIsTheCommandLinesWithAComma) {
  AVALANCHE_REQUIRE_LOCALE(kCommaLocale);
  const std::string self = QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString();
  const auto locales = avalanche::testing::CommaLocaleEnvironments();
  for (const auto& locale : locales) {
    SCOPED_TRACE(locale.name);
    std::vector<std::string> env = locale.env;
    env.insert(env.end(),
               {"QT_QPA_PLATFORM=offscreen", kExpectedSeparatorVariable + std::string("=,")});
    const ProcessResult child = RunProcess(
        self, {"--gtest_filter=RegionalSettingsTest.ReportIsTheCommandLinesUnderTheCLocale"}, env);
    EXPECT_EQ(child.exit_code, 0) << child.out << child.err;
    EXPECT_NE(child.out.find("[  PASSED  ] 1 test."), std::string::npos) << child.out;
  }
}

}  // namespace
}  // namespace avalanche::gui::testing
