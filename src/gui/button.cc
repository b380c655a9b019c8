#include "gui/button.h"

#include <QKeyEvent>

namespace avalanche::gui {

TButton::TButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {}

void TButton::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    // Windows clicks on the key going down, without showing the button
    // pressed; a held key repeats the click.
    click();
    event->accept();
    return;
  }
  QPushButton::keyPressEvent(event);
}

}  // namespace avalanche::gui
