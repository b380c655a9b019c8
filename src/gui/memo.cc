/*
 * Implements the window's editable text on top of QPlainTextEdit: text from SetText, from a
 * Windows-1251 file or from the clipboard passes through NormalizeLineBreaks before it enters the
 * document.
 */
#include "gui/memo.h"

#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocumentFragment>

#include "core/common/cp1251.h"
#include "core/common/file_io.h"
#include "gui/clipboard.h"

namespace avalanche::gui {

QString NormalizeLineBreaks(QString text) {
  // CR LF goes first: with lone CRs replaced before it, "\r\n" would become two breaks.
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(u'\r', u'\n');
  return text;
}

TMemo::TMemo(QWidget* parent) : QPlainTextEdit(parent) {}

void TMemo::SetText(const QString& text) {
  setPlainText(NormalizeLineBreaks(text));
}

void TMemo::SelectAll() {
  selectAll();
}

void TMemo::CopyToClipboard() {
  const QTextCursor cursor = textCursor();
  if (!cursor.hasSelection()) return;
  SetClipboardText(cursor.selection().toPlainText());
}

void TMemo::LoadFromFile(const std::string& path) {
  // Reading comes before SetText, so a read that throws leaves the old text in place.
  const std::string bytes = ReadWholeFile(path);
  SetText(QString::fromStdString(Cp1251ToUtf8(bytes)));
  moveCursor(QTextCursor::Start);
}

void TMemo::PasteFromClipboard() {
  insertPlainText(NormalizeLineBreaks(ClipboardText()));
  ensureCursorVisible();
}

void TMemo::ShowFromCaretToEnd() {
  QScrollBar* bar = verticalScrollBar();
  bar->setValue(bar->maximum());
  ensureCursorVisible();
}

}  // namespace avalanche::gui
