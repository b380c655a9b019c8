#include "gui/combo_box.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QSpontaneKeyEvent>
#include <QWheelEvent>

#include "gui/gui_test_support.h"
#include "gui/spin_edit.h"

namespace avalanche::gui::testing {
namespace {

using ComboBoxTest = FormTest;

// One notch of the wheel towards the user over the middle of widget, as the
// window system delivers it (so that Qt's focus rules for the wheel apply).
void WheelDown(QWidget* widget) {
  const QPoint middle = widget->rect().center();
  QWheelEvent wheel(QPointF(middle), QPointF(widget->mapToGlobal(middle)), QPoint(),
                    QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QSpontaneKeyEvent::setSpontaneous(&wheel);
  QApplication::instance()->notify(widget, &wheel);
}

TEST_F(ComboBoxTest, TheWheelOverTheUnfocusedListDoesNothing) {
  PickItem(1);
  TypeInto(form_->SpinEditBlocLen, "40");
  ASSERT_TRUE(form_->SpinEditBlocLen->hasFocus());
  WheelDown(form_->ComboBox1);
  EXPECT_EQ(form_->ComboBox1->currentIndex(), 1);
  EXPECT_EQ(form_->SpinEditBlocLen->text(), "40") << "the change handler did not run";
  EXPECT_EQ(QApplication::focusWidget(), form_->SpinEditBlocLen) << "the focus stays";
}

TEST_F(ComboBoxTest, TheWheelOverTheFocusedListPicksTheNextItem) {
  PickItem(1);
  TypeInto(form_->SpinEditBlocLen, "40");
  form_->ComboBox1->setFocus(Qt::TabFocusReason);
  WheelDown(form_->ComboBox1);
  EXPECT_EQ(form_->ComboBox1->currentIndex(), 2);
  EXPECT_EQ(form_->SpinEditBlocLen->text(), "16") << "the change handler ran";
}

}  // namespace
}  // namespace avalanche::gui::testing
