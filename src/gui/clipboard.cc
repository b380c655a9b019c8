/*
 * Moves plain text through the application's QClipboard, naming the clipboard proper and not the
 * X11 mouse selection.
 */
#include "gui/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace avalanche::gui {

QString ClipboardText() {
  return QGuiApplication::clipboard()->text(QClipboard::Clipboard);
}

void SetClipboardText(const QString& text) {
  QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

}  // namespace avalanche::gui
