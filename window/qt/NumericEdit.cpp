#include "window/qt/NumericEdit.h"

#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>

#include "window/qt/Beep.h"
#include "window/behaviour/NumericText.h"

namespace batchping {

TNumericEdit::TNumericEdit(QWidget* parent) : QLineEdit(parent) {
  setAlignment(Qt::AlignRight | Qt::AlignVCenter);
}

QString TNumericEdit::Formatted(double value) const {
  return QString::fromStdString(FormatValue(value, format_.toStdString()));
}

double TNumericEdit::TextValue() const { return ValueOfText(text().toStdString()); }

double TNumericEdit::Value() {
  if (text().isEmpty()) {
    setText(Formatted(min_));
    return min_;
  }
  return TextValue();
}

void TNumericEdit::SetValue(double value) {
  if (value != TextValue()) setText(Formatted(value));
}

bool TNumericEdit::Accepts(char32_t c) const {
  std::u32string rest = text().toStdU32String();
  int pos = cursorPosition();
  if (hasSelectedText()) {
    pos = selectionStart();
    rest.erase(static_cast<std::size_t>(pos),
               static_cast<std::size_t>(selectedText().toStdU32String().size()));
  }
  return AcceptsTypedChar(c, rest, pos);
}

void TNumericEdit::keyPressEvent(QKeyEvent* event) {
  // Enter is refused like any other character; keys without a character
  // (arrows, Home, Delete) are not typing and pass, and so do key
  // combinations with Ctrl or Alt (paste, cut, select all).
  if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) {
    QLineEdit::keyPressEvent(event);
    return;
  }
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  const std::u32string typed = event->text().toStdU32String();
  bool accepted = !enter;
  for (char32_t c : typed) accepted = accepted && Accepts(c);
  if (!accepted) {
    event->accept();
    Beep();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

void TNumericEdit::inputMethodEvent(QInputMethodEvent* event) {
  // Text from an input method is typing too: only the accepted characters
  // are kept, each refused one beeps.
  const std::u32string commit = event->commitString().toStdU32String();
  std::u32string kept;
  for (char32_t c : commit) {
    if (Accepts(c)) {
      kept += c;
    } else {
      Beep();
    }
  }
  if (kept == commit) {
    QLineEdit::inputMethodEvent(event);
    return;
  }
  QInputMethodEvent filtered(event->preeditString(), event->attributes());
  filtered.setCommitString(QString::fromStdU32String(kept), event->replacementStart(),
                           event->replacementLength());
  QLineEdit::inputMethodEvent(&filtered);
}

void TNumericEdit::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  if (event->reason() == Qt::ActiveWindowFocusReason ||
      event->reason() == Qt::PopupFocusReason) {
    return;  // the window came back; the field was never left
  }
  setText(Formatted(TextValue()));
  if (event->reason() == Qt::TabFocusReason ||
      event->reason() == Qt::BacktabFocusReason) {
    selectAll();
  }
}

void TNumericEdit::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  // Switching to another window or opening a pop-up keeps the field the
  // focused control; only moving to another control leaves it.
  if (event->reason() == Qt::ActiveWindowFocusReason ||
      event->reason() == Qt::PopupFocusReason) {
    return;
  }
  double value = TextValue();
  if (min_ != max_) {
    if (value < min_) value = min_;
    if (value > max_) value = max_;
  }
  setText(Formatted(value));
}

}  // namespace batchping
