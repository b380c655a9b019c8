// TComboBox: the drop-down list of the window. The mouse wheel steps through
// its items only while it has the focus; over an unfocused list the wheel
// does nothing to it and does not give it the focus, so that scrolling past
// it never changes the choice unnoticed.
#pragma once

#include <QComboBox>

namespace avalanche::gui {

class TComboBox : public QComboBox {
  Q_OBJECT

 public:
  explicit TComboBox(QWidget* parent = nullptr);

 protected:
  void wheelEvent(QWheelEvent* event) override;
};

}  // namespace avalanche::gui
