// The application's default error handling: a failure anywhere in
// an event handler ends that handler and is shown in one message box; the
// window stays usable. Qt does not let exceptions cross its event loop, so
// every handler the window connects runs through Guarded, the one place where
// failures are caught.
#pragma once

#include <QString>
#include <exception>
#include <functional>
#include <string>

class QMessageBox;
class QWidget;

namespace avalanche::gui {

// The application's title: the executable's file name up to its first dot.
QString ApplicationTitle();

// Shows the message box that the default handling has set up. Replaceable so
// that tests can look at the box instead of waiting for a user.
class ErrorBoxPresenter {
 public:
  virtual ~ErrorBoxPresenter() = default;
  virtual void Present(QMessageBox& box) = 0;
};

// Installs presenter (not owned); nullptr restores the default, which runs
// the box modally until the user closes it.
void SetErrorBoxPresenter(ErrorBoxPresenter* presenter);

// The message a failure shows: what() of a standard exception, "Out of
// memory" for a failed allocation, DisplayMessage applied (the full stop).
std::string FailureMessage(std::exception_ptr failure);

// The width a title bar needs to show title whole, as window managers draw
// it: the title in Qt's title-bar font, bold and a quarter larger, beside an
// icon and three buttons as wide as window's style makes a title bar high,
// with two such widths to spare.
int TitleBarWidth(const QString& title, const QWidget& window);

// Shows failure as the default handler does: a message box with
// FailureMessage(failure) as its text, ApplicationTitle() as its caption, the
// error icon and an OK button, over the active window; the box is at least
// TitleBarWidth(caption) wide, so that its caption is shown whole.
void HandleException(std::exception_ptr failure);

// handler wrapped so that a failure inside it goes to HandleException.
std::function<void()> Guarded(std::function<void()> handler);

}  // namespace avalanche::gui
