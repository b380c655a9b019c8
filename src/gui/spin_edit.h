// TSpinEdit: the numeric edit of the window, with the rules the program
// relies on: a one-line text field with up and down buttons and the
// integer properties Value, MinValue, MaxValue and Increment.
#pragma once

#include <QLineEdit>
#include <cstdint>

class QToolButton;

namespace avalanche::gui {

class TSpinEdit : public QLineEdit {
  Q_OBJECT

 public:
  explicit TSpinEdit(QWidget* parent = nullptr);

  // The text as a decimal integer (an optional sign, then digits, within the
  // signed 32-bit range); MinValue for any other text. Never changes the text.
  int32_t Value() const;

  // Shows CheckValue(value) as the text.
  void SetValue(int32_t value);

  // value limited to MinValue..MaxValue, but only when the two differ; with
  // MinValue equal to MaxValue any integer is taken unchanged.
  int32_t CheckValue(int32_t value) const;

  // Plain properties: changing them does not touch the text.
  int32_t MinValue() const { return min_value_; }
  void SetMinValue(int32_t value) { min_value_ = value; }
  int32_t MaxValue() const { return max_value_; }
  void SetMaxValue(int32_t value) { max_value_ = value; }
  int32_t Increment() const { return increment_; }
  void SetIncrement(int32_t value) { increment_ = value; }

  // Writes Value + Increment (Value - Increment), limited as SetValue does;
  // what the up (down) button and the Up (Down) arrow key do. A sum beyond the
  // signed 32-bit range stops at its end.
  void UpClick();
  void DownClick();

  // Whether the typing filter admits the character ch (of a key press without
  // Control, Alt or Meta): digits, '+', '-', the decimal separator of the
  // regional settings, and control characters other than Enter.
  static bool IsValidChar(QChar ch);

  QToolButton* UpButton() const { return up_button_; }
  QToolButton* DownButton() const { return down_button_; }

 signals:
  // A typed key was refused (the edit has beeped).
  void KeyRefused();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void StepBy(int64_t delta);
  void PlaceButtons();

  int32_t min_value_ = 0;
  int32_t max_value_ = 0;
  int32_t increment_ = 1;
  QToolButton* up_button_;
  QToolButton* down_button_;
};

}  // namespace avalanche::gui
