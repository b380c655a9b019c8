// The window's start state, layout and the change handler.
#include "gui/form1.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "gui/gui_test_support.h"
#include "gui/memo.h"
#include "gui/open_dialog.h"
#include "gui/spin_edit.h"

namespace avalanche::gui::testing {
namespace {

using Form1Test = FormTest;

// Reads the window as FormTest::SetUp leaves it, shown and active, with no pick and no run yet.
// The lengths 128 and 256 come from FormCreate, the other three numbers from CreateControls.
TEST_F(Form1Test, StartState) {
  TForm1& form = *form_;
  EXPECT_EQ(form.ComboBox1->currentIndex(), -1);
  EXPECT_EQ(form.ComboBox1->currentText(), "");
  // Having no choice is a value of its own, not the first item of the list.
  EXPECT_EQ(form.SelectedPrimitive(), Primitive::kNone);
  EXPECT_EQ(form.SpinEditBlocLen->text(), "128");
  EXPECT_EQ(form.SpinEditKeyLen->text(), "256");
  EXPECT_EQ(form.SpinEditMaxN->text(), "100");
  EXPECT_EQ(form.SpinEditMaxK->text(), "1");
  EXPECT_EQ(form.SpinEditMaxR->text(), "1");
  EXPECT_TRUE(form.RadioButtonLoad->isChecked());
  EXPECT_FALSE(form.RadioButtonGenerate->isChecked());
  EXPECT_EQ(form.Memo1->Text(), "Memo1");
  EXPECT_EQ(form.focusWidget(), form.RadioButtonLoad)
      << "the first control of the tab order, not "
      << (form.focusWidget() ? form.focusWidget()->objectName().toStdString() : "none");
  // The fields already show numbers, but Params takes them only when a run starts, so it still
  // equals a default-made RunSettings.
  EXPECT_EQ(form.Params, RunSettings{});
  EXPECT_TRUE(form.Sets.Blocks.empty());
  EXPECT_TRUE(form.Sets.Keys.empty());
  EXPECT_EQ(*form.Counts, AvalancheCounts{});
}

// Sees the limits after FormCreate, so the lengths' maximum is 512 and no longer the 0 they were
// created with. The two count fields report 0 and 0 although they hold 100 and 1.
TEST_F(Form1Test, SpinEditProperties) {
  struct Expected {
    TSpinEdit* edit;
    int32_t increment, min_value, max_value;
  };
  const Expected expected[] = {
      {form_->SpinEditBlocLen, 8, 8, 512}, {form_->SpinEditKeyLen, 8, 8, 512},
      {form_->SpinEditMaxN, 10, 0, 0},     {form_->SpinEditMaxK, 10, 0, 0},
      {form_->SpinEditMaxR, 1, 1, 128},
  };
  for (const auto& [edit, increment, min_value, max_value] : expected) {
    EXPECT_EQ(edit->Increment(), increment) << edit->objectName().toStdString();
    EXPECT_EQ(edit->MinValue(), min_value) << edit->objectName().toStdString();
    EXPECT_EQ(edit->MaxValue(), max_value) << edit->objectName().toStdString();
  }
}

// Checks the controls against one table of name, parent and place, so a failure is reported under
// the control's name. Positions are relative to the parent: RadioButtonLoad at (16, 20) lies in
// GroupBox3 at (16, 280), which puts it at (32, 300) in GroupBox1.
TEST_F(Form1Test, ControlsUnderTheirNamesWithTextsAndPlaces) {
  TForm1& form = *form_;
  EXPECT_EQ(form.objectName(), "Form1");
  EXPECT_EQ(form.windowTitle(), "Form1");
  EXPECT_EQ(form.font().family(), "MS Sans Serif") << "requested; the platform may substitute";
  EXPECT_EQ(form.font().pointSize(), 8);
  EXPECT_EQ(form.size(), QSize(635, 521)) << "the client area of the 643 x 548 design";

  struct Place {
    QWidget* control;
    const char* name;
    QWidget* parent;
    QRect geometry;  // width or height -1: not fixed by the design
  };
  // Panel1 and Memo1 share the client area without a gap: 233 + 402 = 635, both 521 high. The
  // labels of GroupBox2 have -1 throughout, so the table checks their name, parent, visibility and
  // containment but no numbers.
  const Place places[] = {
      {form.Panel1, "Panel1", &form, {0, 0, 233, 521}},
      {form.Memo1, "Memo1", &form, {233, 0, 402, 521}},
      {form.GroupBox1, "GroupBox1", form.Panel1, {8, 8, 217, 393}},
      {form.ComboBox1, "ComboBox1", form.GroupBox1, {32, 0, 145, -1}},
      {form.Label5, "Label5", form.GroupBox1, {32, 32, -1, -1}},
      {form.SpinEditBlocLen, "SpinEditBlocLen", form.GroupBox1, {32, 48, 145, 22}},
      {form.Label6, "Label6", form.GroupBox1, {48, 80, -1, -1}},
      {form.SpinEditKeyLen, "SpinEditKeyLen", form.GroupBox1, {32, 96, 145, 22}},
      {form.Label7, "Label7", form.GroupBox1, {48, 128, -1, -1}},
      {form.SpinEditMaxN, "SpinEditMaxN", form.GroupBox1, {32, 144, 145, 22}},
      {form.Label8, "Label8", form.GroupBox1, {48, 176, -1, -1}},
      {form.SpinEditMaxK, "SpinEditMaxK", form.GroupBox1, {32, 192, 145, 22}},
      {form.Label9, "Label9", form.GroupBox1, {32, 224, -1, -1}},
      {form.SpinEditMaxR, "SpinEditMaxR", form.GroupBox1, {32, 240, 145, 22}},
      {form.GroupBox3, "GroupBox3", form.GroupBox1, {16, 280, 177, 73}},
      {form.RadioButtonLoad, "RadioButtonLoad", form.GroupBox3, {16, 20, 145, 17}},
      {form.RadioButtonGenerate, "RadioButtonGenerate", form.GroupBox3, {16, 45, 145, 17}},
      {form.ButtonTest1, "ButtonTest1", form.GroupBox1, {56, 360, 89, 25}},
      {form.GroupBox2, "GroupBox2", form.Panel1, {8, 408, 217, 105}},
      {form.Label1, "Label1", form.GroupBox2, {-1, -1, -1, -1}},
      {form.Label2, "Label2", form.GroupBox2, {-1, -1, -1, -1}},
      {form.Label3, "Label3", form.GroupBox2, {-1, -1, -1, -1}},
      {form.Label4, "Label4", form.GroupBox2, {-1, -1, -1, -1}},
      {form.Label10, "Label10", form.GroupBox2, {-1, -1, -1, -1}},
  };
  for (const auto& [control, name, parent, geometry] : places) {
    SCOPED_TRACE(name);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->objectName(), name);
    // Searches the whole window by name, so a second control with the same name is noticed if it
    // is found first.
    EXPECT_EQ(form.findChild<QWidget*>(name), control);
    EXPECT_EQ(control->parentWidget(), parent);
    // A child counts as visible only when its parents are shown too, so this relies on the show()
    // in SetUp.
    EXPECT_TRUE(control->isVisible());
    // left() stands for the whole position: in this table a place without a fixed left has no
    // fixed top either.
    if (geometry.left() >= 0) {
      EXPECT_EQ(control->pos(), geometry.topLeft());
    }
    if (geometry.width() >= 0) {
      EXPECT_EQ(control->width(), geometry.width());
    }
    if (geometry.height() >= 0) {
      EXPECT_EQ(control->height(), geometry.height());
    }
    // Every control lies wholly inside its parent.
    EXPECT_TRUE(parent->rect().contains(control->geometry())) << "outside its parent";
  }
  // The dialog object has no place in the window's layout, so it is checked apart from the table.
  EXPECT_EQ(form.findChild<TOpenDialog*>("OpenDialog1"), form.OpenDialog1);
  EXPECT_EQ(form.OpenDialog1->Filter(), QString::fromUtf8("Любые файлы (*.*)|*.*"));

  EXPECT_EQ(form.GroupBox1->title(), "");
  EXPECT_EQ(form.GroupBox3->title(), QString::fromUtf8("Входные данные"));
  EXPECT_EQ(form.GroupBox2->title(), QString::fromUtf8("О программе"));
  EXPECT_EQ(form.Label5->text(), QString::fromUtf8("Длина входного блока (бит)"));
  EXPECT_EQ(form.Label6->text(), QString::fromUtf8("Длина ключа (бит)"));
  EXPECT_EQ(form.Label7->text(), QString::fromUtf8("Макс. кол-во блоков"));
  EXPECT_EQ(form.Label8->text(), QString::fromUtf8("Макс. кол-во ключей"));
  EXPECT_EQ(form.Label9->text(), QString::fromUtf8("Число раундов шифрования"));
  EXPECT_EQ(form.RadioButtonLoad->text(), QString::fromUtf8("Загружать из файла"));
  EXPECT_EQ(form.RadioButtonGenerate->text(), QString::fromUtf8("Генерировать случайно"));
  EXPECT_EQ(form.ButtonTest1->text(), QString::fromUtf8("Тест 1"));
  for (QLabel* label : {form.Label1, form.Label2, form.Label3, form.Label4, form.Label10}) {
    EXPECT_FALSE(label->text().isEmpty());
    // Stricter than the check against rect() above, because contentsRect also leaves out the
    // margins that the box keeps for its frame and title.
    EXPECT_TRUE(form.GroupBox2->contentsRect().contains(label->geometry()))
        << label->objectName().toStdString() << " does not fit the box";
  }
  // Each label of the settings box fits beside the box's right edge.
  for (QLabel* label : {form.Label5, form.Label6, form.Label7, form.Label8, form.Label9}) {
    EXPECT_LE(label->geometry().right(), form.GroupBox1->contentsRect().right())
        << label->objectName().toStdString();
  }

  // The order matters as much as the names: an item's index becomes the Primitive, so swapped
  // items would run one cipher under another's name.
  QStringList items;
  for (int i = 0; i < form.ComboBox1->count(); ++i) items << form.ComboBox1->itemText(i);
  EXPECT_EQ(items,
            (QStringList{"IDEA", "SkipJack(Table)", "RC5", "GOST", "Serpent(full)", "SkipJack2"}));
  EXPECT_FALSE(form.ComboBox1->isEditable()) << "a drop-down list without typing";
  EXPECT_FALSE(form.ButtonTest1->isDefault());
  EXPECT_FALSE(form.ButtonTest1->autoDefault());
  EXPECT_EQ(form.Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_FALSE(form.Memo1->isReadOnly());
}

// Of the new width of 800 the panel keeps 233 and the memo gets 800 - 233 = 567; both follow the
// height to 600.
TEST_F(Form1Test, PanelKeepsItsWidthAndTheMemoFillsTheRest) {
  form_->resize(800, 600);
  // Lets pending resize and layout events be handled before the geometry is read.
  QTest::qWait(0);
  QApplication::processEvents();
  EXPECT_EQ(form_->Panel1->geometry(), QRect(0, 0, 233, 600));
  EXPECT_EQ(form_->Memo1->geometry(), QRect(233, 0, 567, 600));
}

// Presses Tab nine times and must end where it began. RadioButtonGenerate is missing from the list
// because Tab passes over the unchecked button of an exclusive group. Leaving Memo1 by Tab works
// only because tabChangesFocus is set; otherwise the key would insert a tab character.
TEST_F(Form1Test, TabOrder) {
  TForm1& form = *form_;
  const QWidget* expected[] = {form.RadioButtonLoad, form.SpinEditBlocLen, form.SpinEditKeyLen,
                               form.SpinEditMaxN,    form.SpinEditMaxK,    form.SpinEditMaxR,
                               form.ButtonTest1,     form.ComboBox1,       form.Memo1,
                               form.RadioButtonLoad};
  form.RadioButtonLoad->setFocus(Qt::TabFocusReason);
  for (size_t i = 1; i < std::size(expected); ++i) {
    // The key goes to the control that has the focus at this moment, not to the expected one, so
    // the walk follows the real order.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), expected[i]) << "step " << i;
  }
  // The chain itself holds both radio buttons, load first.
  QWidget* chain = form.RadioButtonLoad;
  const QWidget* in_chain[] = {form.RadioButtonGenerate, form.SpinEditBlocLen};
  for (const QWidget* next : in_chain) {
    // The raw chain also holds widgets that take no focus, such as labels and boxes, and these are
    // passed over. The loop moves before it tests, because it starts on a control that does take
    // the focus.
    do {
      chain = chain->nextInFocusChain();
    } while (chain->focusPolicy() == Qt::NoFocus);
    EXPECT_EQ(chain, next);
  }
}

// Covers all six items and returns to item 4 between others, so the lengths have to change both
// ways: from 128 and 256 down to 16 and 16, and back up.
TEST_F(Form1Test, PickingSerpentSetsItsLengthsAndAnyOtherItemSixteen) {
  struct Pick {
    int index;
    const char* block;
    const char* key;
  };
  const Pick picks[] = {{0, "16", "16"},   {4, "128", "256"}, {1, "16", "16"}, {2, "16", "16"},
                        {4, "128", "256"}, {3, "16", "16"},   {5, "16", "16"}, {4, "128", "256"}};
  // These differ from the start values 100, 1 and 1, so a handler that reset the fields would be
  // noticed.
  form_->SpinEditMaxN->SetValue(7);
  form_->SpinEditMaxK->SetValue(9);
  form_->SpinEditMaxR->SetValue(3);
  for (const auto& [index, block, key] : picks) {
    SCOPED_TRACE(index);
    PickItem(index);
    EXPECT_EQ(form_->ComboBox1->currentIndex(), index);
    // The cast relies on the list and Primitive sharing one numbering, which a reordering of
    // either would break.
    EXPECT_EQ(form_->SelectedPrimitive(), static_cast<Primitive>(index));
    EXPECT_EQ(form_->SpinEditBlocLen->text(), block);
    EXPECT_EQ(form_->SpinEditKeyLen->text(), key);
  }
  EXPECT_EQ(form_->SpinEditMaxN->text(), "7") << "the counts and rounds are not touched";
  EXPECT_EQ(form_->SpinEditMaxK->text(), "9");
  EXPECT_EQ(form_->SpinEditMaxR->text(), "3");
}

// Typed lengths do not survive a pick: 40 and 72 are the default of no item, and moving from item
// 5 up to item 4 must replace them with 128 and 256.
TEST_F(Form1Test, PickingAgainResetsTypedLengths) {
  PickItem(5);
  TypeInto(form_->SpinEditBlocLen, "40");
  TypeInto(form_->SpinEditKeyLen, "72");
  // TypeInto left the focus in the key length field. Moving it away first lets that field finish
  // its edit before the pick overwrites it.
  form_->ComboBox1->setFocus(Qt::OtherFocusReason);
  QTest::keyClick(form_->ComboBox1, Qt::Key_Up);  // SkipJack2 -> Serpent(full)
  EXPECT_EQ(form_->SpinEditBlocLen->text(), "128");
  EXPECT_EQ(form_->SpinEditKeyLen->text(), "256");
}

// PickItem uses the keyboard; this takes the mouse's way to the same handler. It opens the list
// and clicks the middle of an item's row, once for Serpent(full) and once for SkipJack(Table).
TEST_F(Form1Test, PickingWithTheMouse) {
  QComboBox* combo = form_->ComboBox1;
  combo->showPopup();
  QAbstractItemView* view = combo->view();
  // The list opens in a window of its own, which must be on screen before its rows are measured
  // and clicked.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));
  const QRect item = view->visualRect(view->model()->index(4, 0));
  // visualRect gives viewport coordinates, so the click is sent to the viewport and not to the
  // view.
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, item.center());
  EXPECT_EQ(combo->currentIndex(), 4);
  EXPECT_EQ(form_->SpinEditBlocLen->text(), "128");
  // No item sets 8, so the 16 expected below can come only from the second pick's handler.
  form_->SpinEditBlocLen->SetValue(8);
  combo->showPopup();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                    view->visualRect(view->model()->index(1, 0)).center());
  EXPECT_EQ(combo->currentIndex(), 1);
  EXPECT_EQ(form_->SpinEditBlocLen->text(), "16");
  EXPECT_EQ(form_->SpinEditKeyLen->text(), "16");
}

// Moving the choice in code must leave the lengths alone: had the handler run for item 0, the 64
// would have become 16.
TEST_F(Form1Test, OnlyTheUsersPickRunsTheHandler) {
  form_->ComboBox1->setCurrentIndex(4);  // not a pick by the user
  form_->SpinEditBlocLen->SetValue(64);
  form_->ComboBox1->setCurrentIndex(0);
  EXPECT_EQ(form_->SpinEditBlocLen->text(), "64");
}

}  // namespace
}  // namespace avalanche::gui::testing
