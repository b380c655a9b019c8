#include "gui/memo.h"

#include <gtest/gtest.h>

#include <QTextCursor>

#include "core/common/errors.h"
#include "gui/clipboard.h"
#include "gui/gui_test_support.h"

namespace avalanche::gui::testing {
namespace {

using MemoTest = GuiTest;

TEST_F(MemoTest, NormalizesLineBreaks) {
  EXPECT_EQ(NormalizeLineBreaks("a\r\nb\rc\nd\r\n"), "a\nb\nc\nd\n");
  EXPECT_EQ(NormalizeLineBreaks("\r\r\n"), "\n\n");
}

TEST_F(MemoTest, LoadsAWindows1251FileWithTheCaretAtTheStart) {
  // "\r\nТест\r\nT1 - 0,5\r\n" in Windows-1251.
  const QString path = WriteFile("report.txt", "\r\n\xD2\xE5\xF1\xF2\r\nT1 - 0,5\r\n");
  TMemo memo;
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
  EXPECT_EQ(memo.textCursor().position(), 4) << "the caret ends behind the pasted text";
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
