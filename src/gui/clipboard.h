// The system clipboard, as text: what the memo's copy and paste go through.
#pragma once

#include <QString>

namespace avalanche::gui {

// The clipboard's text; empty when it holds none.
QString ClipboardText();

// Replaces whatever the clipboard held by text.
void SetClipboardText(const QString& text);

}  // namespace avalanche::gui
