// The window's modal message boxes: the display of an error that escaped a
// handler, and the plain error box of a command.
#pragma once

#include <QString>
#include <exception>
#include <string>

class QWidget;

namespace batchping {

// Modal box with the error icon and an OK button; the text is shown as
// plain text.
void ShowErrorBox(QWidget* owner, const QString& text, const QString& caption);

// The application's display of an escaped error: the message with the
// full-stop rule, the application title as caption.
void ShowEscapedError(QWidget* owner, const std::string& message);

// Runs the handler of a control's event: an exception that leaves it is
// shown by the error display and never reaches Qt's event loop.
template <class Handler>
void ShowingErrors(QWidget* owner, Handler&& handler) {
  try {
    handler();
  } catch (const std::exception& error) {
    ShowEscapedError(owner, error.what());
  } catch (...) {
    ShowEscapedError(owner, "Unknown error");
  }
}

}  // namespace batchping
