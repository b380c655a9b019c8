#include "gui/queued_input.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QObject>

namespace avalanche::gui {
namespace {

bool IsUserAction(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::InputMethod:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::ContextMenu:
    case QEvent::NativeGesture:
      return true;
    default:
      return false;
  }
}

class UserActionDropper : public QObject {
 public:
  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    return IsUserAction(event->type());
  }
};

// Delivering what is queued can queue more (the platform's events become
// Qt's window-system events, a window hands an event on to its widget), so
// the loop turns until a turn finds nothing; the bound keeps a timer that is
// always due from holding the window here.
constexpr int kMaxTurns = 16;

}  // namespace

void DiscardQueuedInput() {
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
  if (dispatcher == nullptr) return;
  UserActionDropper dropper;
  QCoreApplication::instance()->installEventFilter(&dropper);
  for (int turn = 0; turn < kMaxTurns && dispatcher->processEvents(QEventLoop::AllEvents); ++turn) {
  }
  QCoreApplication::instance()->removeEventFilter(&dropper);
}

}  // namespace avalanche::gui
