// TMemo: the multi-line editable text of the window, with the operations the
// report step relies on: select all, copy, load from a file, paste.
#pragma once

#include <QPlainTextEdit>
#include <QString>
#include <string>

namespace avalanche::gui {

// text with every CR LF and every lone CR made a line break of the editor.
QString NormalizeLineBreaks(QString text);

class TMemo : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit TMemo(QWidget* parent = nullptr);

  // The whole text, lines separated by "\n".
  QString Text() const { return toPlainText(); }
  void SetText(const QString& text);

  // Selects the whole text.
  void SelectAll();

  // Puts the selected text on the clipboard, replacing what it held. With
  // nothing selected the clipboard is left as it is, as the Windows edit
  // control does.
  void CopyToClipboard();

  // Replaces the whole text by the Windows-1251 text of the file at path;
  // the caret then stands at the start. FileOpenError ("Cannot open file
  // <path>") when the file cannot be read; the text is then unchanged.
  void LoadFromFile(const std::string& path);

  // Inserts the clipboard's text at the caret, in place of any selection,
  // and scrolls the caret into view (as little as it takes), as the Windows
  // edit control does after a paste.
  void PasteFromClipboard();

  // Scrolls so that the text from the caret to the end is in view, its last
  // line at the bottom; when that text is taller than the view, the caret's
  // line stays in view instead.
  void ShowFromCaretToEnd();
};

}  // namespace avalanche::gui
