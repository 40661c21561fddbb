// The window's modal message boxes: the display of an error that escaped a
// handler, and the plain error box of a command.
#pragma once

#include <QString>
#include <string>

class QWidget;

namespace batchping {

// Modal box with the error icon and an OK button; the text is shown as
// plain text.
void ShowErrorBox(QWidget* owner, const QString& text, const QString& caption);

// The application's display of an escaped error: the message with the
// full-stop rule, the application title as caption.
void ShowEscapedError(QWidget* owner, const std::string& message);

}  // namespace batchping
