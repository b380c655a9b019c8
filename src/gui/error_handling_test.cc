/*
 * Follows a failure from the throw to the message box. The message tests call FailureMessage
 * directly, while the first Guarded tests read the boxes that the fixture's recording presenter
 * stored. The last two tests remove that presenter, so Guarded blocks in a real modal box; each
 * queues a zero timer beforehand that inspects the box and clicks OK.
 */
#include "gui/error_handling.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QMessageBox>
#include <QTimer>
#include <new>
#include <stdexcept>

#include "core/common/errors.h"
#include "gui/gui_test_support.h"

namespace avalanche::gui::testing {
namespace {

using ErrorHandlingTest = GuiTest;

// Copies error by its static type, so pass the concrete exception: through a base reference only
// the base part would reach FailureMessage.
std::string MessageOf(const auto& error) {
  return FailureMessage(std::make_exception_ptr(error));
}

// The expected name is that of the test executable, so renaming the executable breaks this test
// and the caption checks below.
TEST_F(ErrorHandlingTest, ApplicationTitleIsTheExecutableNameUpToItsFirstDot) {
  EXPECT_EQ(ApplicationTitle(), "gui_tests");
}

TEST_F(ErrorHandlingTest, MessagesGetTheirFullStop) {
  EXPECT_EQ(MessageOf(RangeError()), "Range check error.");
  EXPECT_EQ(MessageOf(IntOverflowError()), "Integer overflow.");
  EXPECT_EQ(MessageOf(InOutError(InOutError::kFileNotFound)), "File not found.");
  EXPECT_EQ(MessageOf(InOutError(1234)), "I/O error 1234.");
  EXPECT_EQ(MessageOf(FileOpenError("/home/u/out.txt")), "Cannot open file /home/u/out.txt.");
  EXPECT_EQ(MessageOf(std::bad_alloc()), "Out of memory.");
  EXPECT_EQ(MessageOf(std::runtime_error("Already stopped.")), "Already stopped.");
  EXPECT_EQ(MessageOf(std::runtime_error("(x)")), "(x)") << "')' sorts before '.'";
  // An int is no std::exception and has no what() to show, so a fixed text takes its place.
  EXPECT_EQ(FailureMessage(std::make_exception_ptr(42)), "Unknown error.");
}

TEST_F(ErrorHandlingTest, GuardedShowsOneBoxAndReturns) {
  bool after = false;
  // If the exception got out of Guarded, the test body would end here and the next line would not
  // run.
  Guarded([] { throw RangeError(); })();
  after = true;
  EXPECT_TRUE(after);
  ASSERT_EQ(error_box_.Boxes().size(), 1U);
  const auto& box = error_box_.Boxes()[0];
  EXPECT_EQ(box.caption, "gui_tests");
  EXPECT_EQ(box.text, "Range check error.");
  EXPECT_EQ(box.icon, QMessageBox::Critical);
  EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

TEST_F(ErrorHandlingTest, GuardedWithoutFailureShowsNothing) {
  int calls = 0;
  Guarded([&] { ++calls; })();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(error_box_.Boxes().empty());
}

TEST_F(ErrorHandlingTest, TheDefaultBoxIsModalUntilOk) {
  SetErrorBoxPresenter(nullptr);
  QString caption;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  bool modal = false;
  // Queued before the failure, because Guarded returns only once the box is closed; the timer
  // fires inside the box's own event loop.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    caption = box->windowTitle();
    text = box->text();
    icon = box->icon();
    modal = box->isModal();
    ASSERT_NE(box->button(QMessageBox::Ok), nullptr);
    EXPECT_EQ(box->buttons().size(), 1);
    box->button(QMessageBox::Ok)->click();
  });
  Guarded([] { throw InOutError(InOutError::kAccessDenied); })();
  EXPECT_EQ(caption, "gui_tests");
  EXPECT_EQ(text, "File access denied.");
  EXPECT_EQ(icon, QMessageBox::Critical);
  EXPECT_TRUE(modal);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// A short message gives Qt's narrowest box, whose title would be cut.
TEST_F(ErrorHandlingTest, TheDefaultBoxIsWideEnoughForItsTitle) {
  SetErrorBoxPresenter(nullptr);
  int width = 0;
  int needed = 0;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    width = box->width();
    needed = TitleBarWidth(box->windowTitle(), *box);
    box->button(QMessageBox::Ok)->click();
  });
  Guarded([] { throw std::runtime_error("x"); })();
  EXPECT_GE(width, needed);
  // Keeps the check above from passing with too small a TitleBarWidth.
  QFont bold = QApplication::font("QMdiSubWindowTitleBar");
  bold.setBold(true);
  EXPECT_GT(needed, QFontMetrics(bold).horizontalAdvance("gui_tests") + 50)
      << "more than Qt's own allowance";
}

}  // namespace
}  // namespace avalanche::gui::testing
