/*
 * Checks how TMemo moves text between a file, the clipboard and its document, and how it scrolls.
 * The text cases each make their own memo and never show it. The scrolling cases use a fixture
 * that shows a memo of 100 lines, too many for its view, and first place the caret and the scroll
 * bar independently.
 */
#include "gui/memo.h"

#include <gtest/gtest.h>

#include <QScrollBar>
#include <QStringList>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>

#include "core/common/errors.h"
#include "gui/clipboard.h"
#include "gui/gui_test_support.h"

namespace avalanche::gui::testing {
namespace {

using MemoTest = GuiTest;

TEST_F(MemoTest, NormalizesLineBreaks) {
  EXPECT_EQ(NormalizeLineBreaks("a\r\nb\rc\nd\r\n"), "a\nb\nc\nd\n");
  // The first CR stands alone and the CR LF after it is one break, so three characters give two
  // breaks.
  EXPECT_EQ(NormalizeLineBreaks("\r\r\n"), "\n\n");
}

TEST_F(MemoTest, LoadsAWindows1251FileWithTheCaretAtTheStart) {
  // "\r\nТест\r\nT1 - 0,5\r\n" in Windows-1251.
  const QString path = WriteFile("report.txt", "\r\n\xD2\xE5\xF1\xF2\r\nT1 - 0,5\r\n");
  TMemo memo;
  // Old text with the caret at its end makes leftovers or a caret that stayed behind show up
  // below.
  memo.SetText("earlier");
  memo.moveCursor(QTextCursor::End);
  memo.LoadFromFile(path.toStdString());
  EXPECT_EQ(memo.Text(), QString::fromUtf8("\nТест\nT1 - 0,5\n"));
  EXPECT_EQ(memo.textCursor().position(), 0);
  EXPECT_FALSE(memo.textCursor().hasSelection());
}

TEST_F(MemoTest, LoadingAFileThatCannotBeReadFails) {
  TMemo memo;
  memo.SetText("kept");
  const std::string missing = HomePath("missing.txt").toStdString();
  try {
    memo.LoadFromFile(missing);
    // FAIL returns from the test, so the check after the catch runs only once the error was
    // thrown.
    FAIL() << "no error";
  } catch (const FileOpenError& error) {
    EXPECT_EQ(std::string(error.what()), "Cannot open file " + missing);
  }
  EXPECT_EQ(memo.Text(), "kept");
}

TEST_F(MemoTest, CopiesTheSelection) {
  TMemo memo;
  memo.SetText("one\ntwo\n");
  memo.SelectAll();
  memo.CopyToClipboard();
  EXPECT_EQ(ClipboardText(), "one\ntwo\n");
  EXPECT_EQ(memo.Text(), "one\ntwo\n") << "copying leaves the text";
}

TEST_F(MemoTest, CopyingNothingLeavesTheClipboard) {
  // A text that is not empty, so that a copy which wrote the empty selection would be noticed.
  SetClipboardText("before");
  TMemo memo;
  memo.SelectAll();  // empty memo: empty selection
  memo.CopyToClipboard();
  EXPECT_EQ(ClipboardText(), "before");
}

TEST_F(MemoTest, PastesAtTheCaret) {
  TMemo memo;
  memo.SetText("ac");
  QTextCursor cursor = memo.textCursor();
  cursor.setPosition(1);
  memo.setTextCursor(cursor);
  SetClipboardText("b\r\nb");
  memo.PasteFromClipboard();
  EXPECT_EQ(memo.Text(), "ab\nbc");
  // From position 1 the paste adds "b", one break and "b": 1 + 3 = 4, as the CR LF counts once.
  EXPECT_EQ(memo.textCursor().position(), 4) << "the caret ends behind the pasted text";
}

// Whether the line of the given number (from 0) is wholly in view.
bool LineInView(const TMemo& memo, int line) {
  // The caret rectangle at the line's start stands for the line; it is in viewport coordinates,
  // like the rect it is compared with.
  QTextCursor cursor(memo.document()->findBlockByNumber(line));
  return memo.viewport()->rect().contains(memo.cursorRect(cursor));
}

bool CaretInView(const TMemo& memo) {
  return memo.viewport()->rect().contains(memo.cursorRect());
}

// A shown memo of about ten visible lines holding lines "0" to "99".
class MemoViewTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    QStringList lines;
    for (int i = 0; i < 100; ++i) lines << QString::number(i);
    memo_.SetText(lines.join(u'\n'));
    memo_.resize(200, memo_.fontMetrics().lineSpacing() * 10);
    memo_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&memo_));
    // Proves that the view is too small for the whole text; otherwise the scrolling checks could
    // pass without any scrolling.
    ASSERT_FALSE(LineInView(memo_, 40));
  }

  // Puts the caret at the start of line, the view left where it was.
  void PlaceCaret(int line) {
    // setTextCursor may scroll to the new caret, so the old scroll value is saved and put back.
    const int scrolled = memo_.verticalScrollBar()->value();
    memo_.setTextCursor(QTextCursor(memo_.document()->findBlockByNumber(line)));
    memo_.verticalScrollBar()->setValue(scrolled);
  }

  TMemo memo_;
};

TEST_F(MemoViewTest, APasteScrollsTheCaretIntoView) {
  struct Case {
    int scrolled_to;  // the scroll bar's value before the paste
    int caret_line;
  };
  // The caret lies below the view, above it, and on the last line. Pasting "x" adds no line, so
  // the numbers hold from case to case.
  const Case cases[] = {{0, 60}, {80, 5}, {0, 99}};
  for (const auto& [scrolled_to, caret_line] : cases) {
    SCOPED_TRACE(caret_line);
    memo_.verticalScrollBar()->setValue(scrolled_to);
    PlaceCaret(caret_line);
    ASSERT_FALSE(CaretInView(memo_));
    SetClipboardText("x");
    memo_.PasteFromClipboard();
    EXPECT_TRUE(CaretInView(memo_));
  }
}

TEST_F(MemoViewTest, ShowsTheTextFromTheCaretToTheEnd) {
  PlaceCaret(93);
  memo_.ShowFromCaretToEnd();
  EXPECT_TRUE(LineInView(memo_, 99)) << "the last line";
  EXPECT_TRUE(LineInView(memo_, 93)) << "the caret's line";
  EXPECT_TRUE(CaretInView(memo_));

  // From line 30 on the text does not fit: its start wins.
  PlaceCaret(30);
  memo_.ShowFromCaretToEnd();
  EXPECT_TRUE(CaretInView(memo_));
  EXPECT_FALSE(LineInView(memo_, 99));
}

TEST_F(MemoTest, PasteReplacesTheSelection) {
  TMemo memo;
  memo.SetText("old");
  memo.SelectAll();
  SetClipboardText("new");
  memo.PasteFromClipboard();
  EXPECT_EQ(memo.Text(), "new");
}

}  // namespace
}  // namespace avalanche::gui::testing
