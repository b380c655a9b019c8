/*
 * Drives real TSpinEdit widgets in a shown, active window through simulated keys, mouse clicks and
 * focus changes, then compares the text, the parsed value and the number of refused keys. Most
 * tests walk a table of cases and share one fixture, whose two spin edits differ in having a range
 * or none. Its helpers put the focus into an edit or take it away, since typing and range
 * correction hang on that. Stepping runs through one parameterized test, once with the buttons and
 * once with the arrow keys.
 */
#include "gui/spin_edit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFocusEvent>
#include <QLineEdit>
#include <QLocale>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>
#include <ostream>
#include <string>

#include "gui/clipboard.h"
#include "gui/decimal_separator.h"
#include "gui/gui_test_support.h"

namespace avalanche::gui::testing {
namespace {

// A window with a length edit (8..512, step 8), a count edit (0 and 0: no
// range, step 10) and a plain edit to move the focus to.
class SpinEditTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    window_ = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window_.get());
    length_ = new TSpinEdit(window_.get());
    length_->SetIncrement(8);
    length_->SetMinValue(8);
    length_->SetMaxValue(512);
    // Written after the limits: with MinValue 8 and MaxValue still 0, SetValue(128) would show 0.
    length_->SetValue(128);
    // The limits stay at their default 0 and 0, which CheckValue takes as no range.
    count_ = new TSpinEdit(window_.get());
    count_->SetIncrement(10);
    count_->SetValue(100);
    other_ = new QLineEdit(window_.get());
    layout->addWidget(length_);
    layout->addWidget(count_);
    layout->addWidget(other_);
    window_->show();
    QApplication::setActiveWindow(window_.get());
    // A widget has the focus only in an active window, so without this wait the hasFocus() checks
    // could fail.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  }

  void TearDown() override {
    // The window owns the three edits, so this destroys them too, before the base class tears down
    // its part.
    window_.reset();
    GuiTest::TearDown();
  }

  // Gives edit the focus and types keys into an emptied text.
  void Type(TSpinEdit* edit, const QString& keys) {
    // Leaves the edit focused, so a test can go on sending keys. A failed ASSERT ends only this
    // helper, not the test that called it.
    edit->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(edit->hasFocus());
    edit->clear();
    // Empty keys send nothing, which leaves an empty, focused edit.
    QTest::keyClicks(edit, keys);
  }

  void MoveFocusAway() {
    // The reason matters: focusOutEvent skips the correction for a popup or a window change, but
    // not for Tab.
    other_->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(other_->hasFocus());
  }

  std::unique_ptr<QWidget> window_;
  TSpinEdit* length_ = nullptr;
  TSpinEdit* count_ = nullptr;
  QLineEdit* other_ = nullptr;
};

TEST_F(SpinEditTest, StartsWithTextZero) {
  TSpinEdit edit;
  EXPECT_EQ(edit.text(), "0");
  EXPECT_EQ(edit.Value(), 0);
  EXPECT_EQ(edit.MinValue(), 0);
  EXPECT_EQ(edit.MaxValue(), 0);
  EXPECT_EQ(edit.Increment(), 1);
}

// One text put into the length edit and the number that Value() must return for it.
struct ReadCase {
  const char* text;
  int32_t expected;  // with MinValue 8
};

TEST_F(SpinEditTest, ReadingConvertsTheTextOrGivesMinValue) {
  // The fallback is 8 and not 0, so a refused text can be told from the text "0". The rows around
  // 2147483647 and -2147483648 test both sides of each end of the range.
  const ReadCase cases[] = {
      {"128", 128},
      {"1000", 1000},  // reading does not limit
      {"3", 3},
      {"0", 0},
      {"+12", 12},
      {"-12", -12},
      {"007", 7},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", 8},  // beyond the signed 32-bit range
      {"-2147483649", 8},
      {"99999999999999999999", 8},
      {"", 8},
      {"-", 8},
      {"+", 8},
      {"+-1", 8},
      {"abc", 8},
      {"12a", 8},
      {" 12", 8},
      {"12 ", 8},
      {"1.5", 8},
      {"1,5", 8},
      {"0x10", 8},
      {"$10", 8},
      {"１２", 8},  // full-width digits are no decimal digits
  };
  for (const auto& [text, expected] : cases) {
    // setText goes round both the typing filter and CheckValue, so any string can be tried.
    length_->setText(QString::fromUtf8(text));
    EXPECT_EQ(length_->Value(), expected) << "text \"" << text << "\"";
    EXPECT_EQ(length_->text(), QString::fromUtf8(text)) << "reading changed the text";
  }
}

// Limits, the number handed to SetValue, and the text the edit must then show.
struct WriteCase {
  int32_t min_value;
  int32_t max_value;
  int32_t written;
  const char* shown;
};

TEST_F(SpinEditTest, WritingLimitsOnlyWhenTheLimitsDiffer) {
  // Equal limits switch the limiting off even when they are not 0: with 5 and 5, 1000 stays 1000.
  // In the reversed pair 8 and 0, 0 is below 8 and gives 8, while 128 is not below 8 but above 0
  // and gives 0.
  const WriteCase cases[] = {
      {8, 512, 128, "128"},
      {8, 512, 1000, "512"},
      {8, 512, 3, "8"},
      {8, 512, -7, "8"},
      {8, 512, 512, "512"},
      {1, 128, 0, "1"},
      {1, 128, 200, "128"},
      {0, 0, -5, "-5"},
      {0, 0, 2147483647, "2147483647"},
      {0, 0, INT32_MIN, "-2147483648"},
      {5, 5, 3, "3"},
      {5, 5, 1000, "1000"},
      // The designed limits of the length edits before FormCreate: 8 and 0.
      {8, 0, 128, "0"},
      {8, 0, -1, "8"},
      {8, 0, 0, "8"},
  };
  for (const auto& [min_value, max_value, written, shown] : cases) {
    // A new edit for each case, so no limits carry over from the one before.
    TSpinEdit edit;
    edit.SetMinValue(min_value);
    edit.SetMaxValue(max_value);
    edit.SetValue(written);
    EXPECT_EQ(edit.text(), QString::fromLatin1(shown))
        << "limits " << min_value << ".." << max_value << ", written " << written;
  }
}

TEST_F(SpinEditTest, LimitsArePlainProperties) {
  length_->setText("1000");
  // The text 1000 now lies outside both the old and the new range, so a setter that corrected the
  // text would show here.
  length_->SetMaxValue(100);
  length_->SetMinValue(50);
  EXPECT_EQ(length_->text(), "1000");
}

// count_edit picks the edit without a range; after is the text expected once the focus has gone to
// the plain edit.
struct FocusCase {
  bool count_edit;
  const char* typed;
  const char* after;
};

TEST_F(SpinEditTest, LeavingTheEditCorrectsANumberOutOfRange) {
  const FocusCase cases[] = {
      {false, "1000", "512"}, {false, "3", "8"},        {false, "-20", "8"},
      {false, "200", "200"},  {false, "", ""},     // reads as MinValue, which needs no correction
      {false, "-", "-"},      {true, "-5", "-5"},  // no range: nothing to correct
      {true, "0", "0"},       {true, "99999", "99999"},
  };
  for (const auto& [count_edit, typed, after] : cases) {
    TSpinEdit* edit = count_edit ? count_ : length_;
    Type(edit, QString::fromLatin1(typed));
    // Nothing is limited while typing: "1000" must stand until the focus moves, or a number could
    // not be entered digit by digit when its first digit is below the minimum.
    EXPECT_EQ(edit->text(), QString::fromLatin1(typed));
    MoveFocusAway();
    EXPECT_EQ(edit->text(), QString::fromLatin1(after)) << "typed \"" << typed << "\"";
  }
}

TEST_F(SpinEditTest, ContextMenuOrOtherWindowDoesNotCorrect) {
  Type(length_, "1000");
  for (const Qt::FocusReason reason : {Qt::PopupFocusReason, Qt::ActiveWindowFocusReason}) {
    // The event is sent by hand, so the real focus stays in the edit and both reasons are tried on
    // the same text.
    QFocusEvent out(QEvent::FocusOut, reason);
    QApplication::sendEvent(length_, &out);
    EXPECT_EQ(length_->text(), "1000");
  }
}

// Stepping by a click on the edit's up or down button, or by the arrow key
// with the focus in the edit: both step by Increment within the limits.
struct Stepping {
  const char* name;
  // A plain function pointer, so the lambdas given for it cannot capture anything; all they need
  // comes in as arguments.
  void (*step)(TSpinEdit* edit, bool up);
};

// GoogleTest finds this by argument-dependent lookup and prints the name in messages instead of
// the raw bytes of the struct.
void PrintTo(const Stepping& stepping, std::ostream* out) {
  *out << stepping.name;
}

class SpinEditSteppingTest : public SpinEditTest, public ::testing::WithParamInterface<Stepping> {};

TEST_P(SpinEditSteppingTest, StepsByIncrementWithinTheLimits) {
  // Steps start from the number read, and the limit comes after the sum: 508 + 8 = 516 gives 512,
  // 12 - 8 = 4 gives 8, and 1000 + 8 = 1008 falls back to 512. "abc" reads as 8, so one step up
  // shows 16.
  const struct {
    TSpinEdit* edit;
    const char* text;
    bool up;
    const char* stepped;
  } cases[] = {
      {length_, "128", true, "136"},
      {length_, "136", false, "128"},
      {length_, "128", false, "120"},
      {length_, "508", true, "512"},
      {length_, "512", true, "512"},
      {length_, "1000", true, "512"},
      {length_, "12", false, "8"},
      {length_, "abc", true, "16"},  // a text that is no number reads as MinValue
      {count_, "100", true, "110"},
      {count_, "100", false, "90"},
      {count_, "5", false, "-5"},  // no range: the count edit goes below 0
      {count_, "2147483645", true, "2147483647"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.edit == length_ ? "length" : "count") + " \"" + c.text +
                 (c.up ? "\" up" : "\" down"));
    // Goes before setText: with the focus still in the edit, leaving it would correct "1000" to
    // "512" before the step. It also means the step itself has to bring the focus back.
    MoveFocusAway();
    c.edit->setText(QString::fromLatin1(c.text));
    GetParam().step(c.edit, c.up);
    EXPECT_EQ(c.edit->text(), c.stepped);
    EXPECT_TRUE(c.edit->hasFocus()) << "stepping leaves the focus in the edit";
  }
}

// Runs the table once for each way of stepping. The mouse click relies on the edit's own pressed
// handler to take the focus.
INSTANTIATE_TEST_SUITE_P(ButtonsAndKeys, SpinEditSteppingTest,
                         ::testing::Values(Stepping{"Buttons",
                                                    [](TSpinEdit* edit, bool up) {
                                                      QTest::mouseClick(up ? edit->UpButton()
                                                                           : edit->DownButton(),
                                                                        Qt::LeftButton);
                                                    }},
                                           Stepping{"ArrowKeys",
                                                    [](TSpinEdit* edit, bool up) {
                                                      // Sending a key does not move the focus, so it is
                                                      // set here first.
                                                      edit->setFocus(Qt::OtherFocusReason);
                                                      QTest::keyClick(
                                                          edit, up ? Qt::Key_Up : Qt::Key_Down);
                                                    }}),
                         [](const ::testing::TestParamInfo<Stepping>& param_info) {
                           // The name becomes part of the test's name, where GoogleTest allows
                           // only letters, digits and underscores and needs each one to be unique.
                           return std::string(param_info.param.name);
                         });

// The keys typed, the text that gets through the filter, and how many of the keys are refused.
struct TypingCase {
  const char* keys;
  const char* text;
  int refused;
};

TEST_F(SpinEditTest, TypingAdmitsDigitsSignsAndTheDecimalSeparator) {
  // The filter looks at single characters and not at the whole text, so "+-" gets in although it
  // is no number. The rows with a point and a comma hold while the decimal separator is a point.
  // In " 1 " each of the two spaces counts as a refusal.
  const TypingCase cases[] = {
      {"123", "123", 0}, {"+12", "+12", 0}, {"-12", "-12", 0},  {"+-", "+-", 0},
      {"1.5", "1.5", 0}, {"1,5", "15", 1},  {"12a3", "123", 1}, {"abc", "", 3},
      {" 1 ", "1", 2},   {"1e5", "15", 1},  {"*/=", "", 3},     {"1_2", "12", 1},
  };
  for (const auto& [keys, text, refused] : cases) {
    // Created anew for each case, so the count starts at 0.
    QSignalSpy beeps(length_, &TSpinEdit::KeyRefused);
    Type(length_, QString::fromLatin1(keys));
    EXPECT_EQ(length_->text(), QString::fromLatin1(text)) << "typed \"" << keys << "\"";
    EXPECT_EQ(beeps.count(), refused) << "typed \"" << keys << "\"";
  }
}

TEST_F(SpinEditTest, TypingRefusesOtherLettersAndEnter) {
  QSignalSpy beeps(length_, &TSpinEdit::KeyRefused);
  Type(length_, "1");
  // The letter travels as the text of an unknown key, because keyClick takes only key codes and
  // plain characters. A click is a press and a release, but only the press reaches the filter, so
  // each letter adds one refusal.
  QTest::sendKeyEvent(QTest::Click, length_, Qt::Key_unknown, QString::fromUtf8("ж"),
                      Qt::NoModifier);
  QTest::keyClick(length_, Qt::Key_2);
  QTest::sendKeyEvent(QTest::Click, length_, Qt::Key_unknown, QString::fromUtf8("é"),
                      Qt::NoModifier);
  EXPECT_EQ(length_->text(), "12");
  EXPECT_EQ(beeps.count(), 2);
  // Return and the keypad's Enter are separate key codes, and each must be refused: the count goes
  // from 2 to 4.
  QTest::keyClick(length_, Qt::Key_Return);
  QTest::keyClick(length_, Qt::Key_Enter);
  EXPECT_EQ(length_->text(), "12");
  EXPECT_EQ(beeps.count(), 4);
}

TEST_F(SpinEditTest, ControlKeysOtherThanEnterPass) {
  QSignalSpy beeps(length_, &TSpinEdit::KeyRefused);
  Type(length_, "1234");
  // The edits build on one another: 1234 loses its last digit, then its first, and 9 goes in
  // before the final 3, giving 293.
  QTest::keyClick(length_, Qt::Key_Backspace);
  EXPECT_EQ(length_->text(), "123");
  QTest::keyClick(length_, Qt::Key_Home);
  QTest::keyClick(length_, Qt::Key_Delete);
  EXPECT_EQ(length_->text(), "23");
  QTest::keyClick(length_, Qt::Key_End);
  QTest::keyClick(length_, Qt::Key_Left);
  QTest::keyClick(length_, Qt::Key_9);
  EXPECT_EQ(length_->text(), "293");
  QTest::keyClick(length_, Qt::Key_Escape);
  // Control+A selects the whole text, which the copy and then the cut work on. With Control held
  // the filter is skipped, so the letters A, C, X and Z are not refused.
  QTest::keyClick(length_, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(length_, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(ClipboardText(), "293");
  QTest::keyClick(length_, Qt::Key_X, Qt::ControlModifier);
  EXPECT_EQ(length_->text(), "");
  QTest::keyClick(length_, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(length_->text(), "293");
  EXPECT_EQ(beeps.count(), 0);
  // Tab order follows the order of creation, so the count edit comes next. 293 is within 8..512,
  // so leaving does not change it.
  QTest::keyClick(length_, Qt::Key_Tab);
  EXPECT_TRUE(count_->hasFocus()) << "Tab moves on";
  EXPECT_EQ(beeps.count(), 0);
}

TEST_F(SpinEditTest, PastingAdmitsAnyText) {
  QSignalSpy beeps(length_, &TSpinEdit::KeyRefused);
  struct PasteCase {
    const char* pasted;
    int32_t value;
  };
  // Only "64" is a number; each other text is shown as pasted and reads as MinValue 8. A leading
  // space is enough to spoil " 64".
  const PasteCase cases[] = {{"abc", 8}, {"64", 64}, {" 64", 8}, {"1e3", 8}, {"Длина", 8}};
  for (const auto& [pasted, value] : cases) {
    SetClipboardText(QString::fromUtf8(pasted));
    Type(length_, "");
    QTest::keyClick(length_, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(length_->text(), QString::fromUtf8(pasted));
    EXPECT_EQ(length_->Value(), value) << "pasted \"" << pasted << "\"";
  }
  // Pasted into the middle of typed digits.
  Type(length_, "12");
  // Puts the cursor between the two digits, so the paste gives "1x2".
  QTest::keyClick(length_, Qt::Key_Left);
  SetClipboardText("x");
  QTest::keyClick(length_, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(length_->text(), "1x2");
  EXPECT_EQ(beeps.count(), 0);
  // What was pasted stays after the focus leaves: it reads as MinValue, which
  // needs no correction.
  MoveFocusAway();
  EXPECT_EQ(length_->text(), "1x2");
}

TEST_F(SpinEditTest, TheSeparatorFollowsTheRegionalSettings) {
  QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
  // Comes after the new default locale is set and before any typing, since the filter asks for the
  // separator at each key press.
  ReadDecimalSeparator();
  QSignalSpy beeps(length_, &TSpinEdit::KeyRefused);
  // The comma is admitted but does not make a number: ParseDecimal takes only a sign and digits.
  Type(length_, "1,5");
  EXPECT_EQ(length_->text(), "1,5");
  EXPECT_EQ(beeps.count(), 0);
  Type(length_, "1.5");
  EXPECT_EQ(length_->text(), "15");
  EXPECT_EQ(beeps.count(), 1);
  // The refused point leaves the digits 1 and 5 side by side, so what was typed as 1.5 reads as
  // 15.
  EXPECT_EQ(length_->Value(), 15);
}

}  // namespace
}  // namespace avalanche::gui::testing
