#include "gui/combo_box.h"

#include <QWheelEvent>

namespace avalanche::gui {

TComboBox::TComboBox(QWidget* parent) : QComboBox(parent) {
  // Qt's list takes the focus from the wheel (WheelFocus); this one only from
  // a click or Tab.
  setFocusPolicy(Qt::StrongFocus);
}

void TComboBox::wheelEvent(QWheelEvent* event) {
  if (!hasFocus()) {
    event->ignore();  // left to the parent, as an unhandled wheel is
    return;
  }
  QComboBox::wheelEvent(event);
}

}  // namespace avalanche::gui
