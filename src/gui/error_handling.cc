/*
 * Brings exceptions from event handlers to the user as a message box. Guarded wraps a handler,
 * HandleException builds the box, and FailureMessage picks its text. An installed presenter gets
 * the finished box in place of the usual modal display.
 */
#include "gui/error_handling.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>
#include <QStyle>
#include <new>
#include <utility>

#include "core/common/errors.h"

namespace avalanche::gui {
namespace {

// Not owned: whoever sets it must keep it alive or reset it to null, which restores the normal
// display.
ErrorBoxPresenter* g_presenter = nullptr;

}  // namespace

QString ApplicationTitle() {
  QString path = QCoreApplication::applicationFilePath();
  if (path.isEmpty() && !QCoreApplication::arguments().isEmpty()) {
    path = QCoreApplication::arguments().constFirst();
  }
  // Cut at the first dot, so "name.1.exe" gives "name".
  return QFileInfo(path).fileName().section(u'.', 0, 0);
}

int TitleBarWidth(const QString& title, const QWidget& window) {
  QFont font = QApplication::font("QMdiSubWindowTitleBar");
  font.setBold(true);
  // A font sized in pixels reports a point size of -1; it is then enlarged by the same quarter in
  // pixels.
  if (font.pointSizeF() > 0) {
    font.setPointSizeF(font.pointSizeF() * 1.25);
  } else {
    font.setPixelSize(font.pixelSize() * 5 / 4);
  }
  const int button = window.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &window);
  // Six title bar heights leave room beside the text for the bar's buttons.
  return QFontMetrics(font).horizontalAdvance(title) + 6 * button;
}

void SetErrorBoxPresenter(ErrorBoxPresenter* presenter) {
  g_presenter = presenter;
}

// Rethrowing is the way to reach the type behind an exception_ptr. bad_alloc must be caught before
// its base std::exception, or its own wording would never be used.
std::string FailureMessage(std::exception_ptr failure) {
  std::string message;
  try {
    std::rethrow_exception(std::move(failure));
  } catch (const std::bad_alloc&) {
    message = OutOfMemoryError().what();
  } catch (const std::exception& error) {
    message = error.what();
  } catch (...) {
    message = "Unknown error";
  }
  return DisplayMessage(message);
}

void HandleException(std::exception_ptr failure) {
  QMessageBox box(QMessageBox::Critical, ApplicationTitle(),
                  QString::fromStdString(FailureMessage(std::move(failure))), QMessageBox::Ok,
                  QApplication::activeWindow());
  // Qt sizes the box for the title plus 50 pixels, which cuts it ("ava…he")
  // under a window manager with a larger font; a spacer across the top row
  // keeps the box wide enough.
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
    // Zero height and a span over all columns: it widens the box without moving its contents down.
    grid->addItem(new QSpacerItem(TitleBarWidth(box.windowTitle(), box), 0, QSizePolicy::Fixed,
                                  QSizePolicy::Minimum),
                  0, 0, 1, grid->columnCount());
  }
  if (g_presenter != nullptr) {
    g_presenter->Present(box);
  } else {
    box.exec();
  }
}

std::function<void()> Guarded(std::function<void()> handler) {
  // Exceptions must not pass through Qt's event loop, so they all end here, those not derived from
  // std::exception included.
  return [handler = std::move(handler)] {
    try {
      handler();
    } catch (...) {
      HandleException(std::current_exception());
    }
  };
}

}  // namespace avalanche::gui
