/*
 * Both functions end in one modal box, so a call returns only after the user closes it.
 */
#include "window/qt/MessageBoxes.h"

#include <QMessageBox>

#include "window/qt/Application.h"
#include "window/behaviour/FormBehaviour.h"

namespace batchping {

void ShowErrorBox(QWidget* owner, const QString& text, const QString& caption) {
  QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, owner);
  // Qt's default format guesses, and would render a message that looks like HTML as markup.
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

void ShowEscapedError(QWidget* owner, const std::string& message) {
  ShowErrorBox(owner, QString::fromStdString(EscapedErrorText(message)), ApplicationTitle());
}

}  // namespace batchping
