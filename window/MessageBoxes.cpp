#include "window/MessageBoxes.h"

#include <QMessageBox>

#include "run/ErrorDisplay.h"
#include "window/Application.h"

namespace batchping {

void ShowErrorBox(QWidget* owner, const QString& text, const QString& caption) {
  QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, owner);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

void ShowEscapedError(QWidget* owner, const std::string& message) {
  // Socket errors break their line with CR LF; a Qt label wants LF.
  QString text = QString::fromStdString(ErrorDisplayText(message));
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  ShowErrorBox(owner, text, ApplicationTitle());
}

}  // namespace batchping
