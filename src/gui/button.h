// TButton: the push button of the window. Beside Space, the Enter key (main
// or keypad) presses a focused button, as it does on Windows in any window,
// not only in a dialog.
#pragma once

#include <QPushButton>

namespace avalanche::gui {

class TButton : public QPushButton {
  Q_OBJECT

 public:
  explicit TButton(const QString& text, QWidget* parent = nullptr);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace avalanche::gui
