/*
 * Keeps no number of its own: the text is the state, parsed afresh on each read and rewritten
 * through CheckValue on each write. Button clicks and the arrow keys meet in StepBy, which reads,
 * adds and writes back. Other typed keys pass a character filter before QLineEdit handles them,
 * while pasted text goes in unchecked. A number out of range can therefore stand in the field
 * until the focus leaves, when focusOutEvent rewrites it.
 */
#include "gui/spin_edit.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QStyle>
#include <QToolButton>
#include <algorithm>
#include <limits>

#include "gui/decimal_separator.h"

namespace avalanche::gui {
namespace {

constexpr int kButtonWidth = 15;

// text as a decimal integer: an optional sign, then one or more ASCII digits,
// the whole within the signed 32-bit range.
bool ParseDecimal(const QString& text, int32_t& value) {
  qsizetype pos = 0;
  bool negative = false;
  if (pos < text.size() && (text[pos] == u'+' || text[pos] == u'-')) {
    negative = text[pos] == u'-';
    ++pos;
  }
  if (pos == text.size()) return false;
  int64_t magnitude = 0;
  for (; pos < text.size(); ++pos) {
    const char16_t ch = text[pos].unicode();
    if (ch < u'0' || ch > u'9') return false;
    magnitude = magnitude * 10 + (ch - u'0');
    // Checking after each digit keeps the 64-bit product from overflowing, however long the text.
    // The + 1 lets 2147483648 through for the sake of "-2147483648"; without the minus sign the
    // test below the loop refuses it.
    if (magnitude > int64_t{std::numeric_limits<int32_t>::max()} + 1) return false;
  }
  const int64_t result = negative ? -magnitude : magnitude;
  if (result > std::numeric_limits<int32_t>::max()) return false;
  value = static_cast<int32_t>(result);
  return true;
}

QToolButton* MakeButton(QWidget* parent, Qt::ArrowType arrow) {
  auto* button = new QToolButton(parent);
  button->setArrowType(arrow);
  // A button that took the focus would make the edit lose it, and so run the range correction in
  // the middle of a step.
  button->setFocusPolicy(Qt::NoFocus);
  // While a button is held down it repeats clicked, and each repeat makes one more step.
  button->setAutoRepeat(true);
  button->setCursor(Qt::ArrowCursor);
  return button;
}

}  // namespace

TSpinEdit::TSpinEdit(QWidget* parent)
    : QLineEdit(parent),
      up_button_(MakeButton(this, Qt::UpArrow)),
      down_button_(MakeButton(this, Qt::DownArrow)) {
  up_button_->setObjectName("UpButton");
  down_button_->setObjectName("DownButton");
  // Characters reach the edit only as key presses, through the typing filter.
  setAttribute(Qt::WA_InputMethodEnabled, false);
  setTextMargins(0, 0, kButtonWidth, 0);
  setText("0");
  // A click on a button first gives the edit the focus, as the VCL's does.
  for (QToolButton* button : {up_button_, down_button_}) {
    connect(button, &QToolButton::pressed, this, [this] {
      if (!hasFocus()) setFocus(Qt::MouseFocusReason);
    });
  }
  connect(up_button_, &QToolButton::clicked, this, &TSpinEdit::UpClick);
  connect(down_button_, &QToolButton::clicked, this, &TSpinEdit::DownClick);
  PlaceButtons();
}

int32_t TSpinEdit::Value() const {
  int32_t value = 0;
  return ParseDecimal(text(), value) ? value : min_value_;
}

void TSpinEdit::SetValue(int32_t value) {
  setText(QString::number(CheckValue(value)));
}

int32_t TSpinEdit::CheckValue(int32_t value) const {
  if (max_value_ != min_value_) {
    // The lower limit is tested first, which decides the result when the limits are reversed: with
    // 8 and 0, -1 gives 8 but 128 gives 0.
    if (value < min_value_) return min_value_;
    if (value > max_value_) return max_value_;
  }
  return value;
}

void TSpinEdit::UpClick() {
  StepBy(increment_);
}

void TSpinEdit::DownClick() {
  // Widened before the negation, since the negative of INT32_MIN does not fit in 32 bits.
  StepBy(-int64_t{increment_});
}

void TSpinEdit::StepBy(int64_t delta) {
  // Added in 64 bits and clamped before narrowing: 2147483645 + 10 becomes 2147483647 instead of
  // wrapping. SetValue then applies the edit's own limits.
  const int64_t sum =
      std::clamp<int64_t>(int64_t{Value()} + delta, std::numeric_limits<int32_t>::min(),
                          std::numeric_limits<int32_t>::max());
  SetValue(static_cast<int32_t>(sum));
}

bool TSpinEdit::IsValidChar(QChar ch) {
  if (ch == u'\r') return false;  // Enter
  if (ch.category() == QChar::Other_Control) return true;
  return (ch >= u'0' && ch <= u'9') || ch == u'+' || ch == u'-' ||
         ch == QChar::fromLatin1(DecimalSeparator());
}

void TSpinEdit::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
    event->key() == Qt::Key_Up ? UpClick() : DownClick();
    event->accept();
    return;
  }
  const bool shortcut =
      (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) != 0;
  if (!shortcut) {
    // A key without text, such as Home, skips the loop and stays valid, so QLineEdit still gets
    // it.
    bool valid = event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter;
    const QString typed = event->text();
    for (const QChar ch : typed) valid = valid && IsValidChar(ch);
    if (!valid) {
      QApplication::beep();
      emit KeyRefused();
      event->accept();
      return;
    }
  }
  QLineEdit::keyPressEvent(event);
}

void TSpinEdit::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  // The VCL corrects when the focus moves to another control of the window,
  // not when a context menu opens or another window is activated.
  if (event->reason() == Qt::PopupFocusReason || event->reason() == Qt::ActiveWindowFocusReason) {
    return;
  }
  const int32_t value = Value();
  // Text that is no number reads as min_value_, which passes unchanged while the limits are in
  // order, so such text stays as it is.
  if (CheckValue(value) != value) SetValue(value);
}

void TSpinEdit::resizeEvent(QResizeEvent* event) {
  QLineEdit::resizeEvent(event);
  PlaceButtons();
}

void TSpinEdit::PlaceButtons() {
  const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
  // At least 2, so that each half is one pixel high or more. An odd height gives the spare pixel
  // to the lower button: 21 splits into 10 and 11.
  const int inner = std::max(2, height() - 2 * frame);
  const int upper = inner / 2;
  const int x = width() - frame - kButtonWidth;
  up_button_->setGeometry(x, frame, kButtonWidth, upper);
  down_button_->setGeometry(x, frame + upper, kButtonWidth, inner - upper);
}

}  // namespace avalanche::gui
