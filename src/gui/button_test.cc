/*
 * Checks which key presses start a run from the form's button. The file dialog stands as the
 * witness: the tests count its calls instead of looking at the button.
 */
#include "gui/button.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include "gui/gui_test_support.h"
#include "gui/spin_edit.h"

namespace avalanche::gui::testing {
namespace {

using ButtonTest = FormTest;

// Every run here stops at its first file dialog, which is cancelled: a
// dialog shown is a run started.
TEST_F(ButtonTest, SpaceAndEnterPressTheFocusedButton) {
  struct Key {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
  };
  const Key keys[] = {{"Space", Qt::Key_Space, Qt::NoModifier},
                      {"Enter", Qt::Key_Return, Qt::NoModifier},
                      {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier}};
  for (const auto& [name, key, modifiers] : keys) {
    SCOPED_TRACE(name);
    // Calls add up over the loop, so each key is measured against the count just before it.
    const size_t calls = dialog_.Calls().size();
    form_->ButtonTest1->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(form_->ButtonTest1->hasFocus());
    // The cancelling answer has to be ready before the key is sent, as the dialog opens while the
    // click is handled.
    dialog_.Answer(std::nullopt);
    QTest::keyClick(form_->ButtonTest1, key, modifiers);
    EXPECT_EQ(dialog_.Calls().size(), calls + 1) << "one run";
  }
}

// Two cases: Enter typed in another control, and Ctrl+Enter on the focused button, which TButton
// leaves to QPushButton.
TEST_F(ButtonTest, EnterElsewhereDoesNotPressIt) {
  TypeInto(form_->SpinEditMaxN, "5");
  QTest::keyClick(form_->SpinEditMaxN, Qt::Key_Return);
  form_->ButtonTest1->setFocus(Qt::TabFocusReason);
  QTest::keyClick(form_->ButtonTest1, Qt::Key_Return, Qt::ControlModifier);
  EXPECT_TRUE(dialog_.Calls().empty()) << "no run";
}

}  // namespace
}  // namespace avalanche::gui::testing
