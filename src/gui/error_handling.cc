#include "gui/error_handling.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <new>
#include <utility>

#include "core/common/errors.h"

namespace avalanche::gui {
namespace {

ErrorBoxPresenter* g_presenter = nullptr;

}  // namespace

QString ApplicationTitle() {
  QString path = QCoreApplication::applicationFilePath();
  if (path.isEmpty() && !QCoreApplication::arguments().isEmpty()) {
    path = QCoreApplication::arguments().constFirst();
  }
  return QFileInfo(path).fileName().section(u'.', 0, 0);
}

void SetErrorBoxPresenter(ErrorBoxPresenter* presenter) {
  g_presenter = presenter;
}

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
  if (g_presenter != nullptr) {
    g_presenter->Present(box);
  } else {
    box.exec();
  }
}

std::function<void()> Guarded(std::function<void()> handler) {
  return [handler = std::move(handler)] {
    try {
      handler();
    } catch (...) {
      HandleException(std::current_exception());
    }
  };
}

}  // namespace avalanche::gui
