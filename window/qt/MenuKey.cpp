/*
 * Answers Shift+F10 in two steps: it claims the key when Qt offers it as a short cut, then
 * replaces the key press that follows with a context-menu event.
 */
#include "window/qt/MenuKey.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QWidget>

namespace batchping {

bool MenuKeyOpensPopup::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride) {
    return false;
  }
  const auto* key = static_cast<const QKeyEvent*>(event);
  // The keypad flag is ignored, but Ctrl or Alt held as well makes the comparison fail and the key
  // passes on.
  const auto modifiers = key->modifiers() & ~Qt::KeypadModifier;
  if (key->key() != Qt::Key_F10 || modifiers != Qt::ShiftModifier) return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  if (widget == nullptr) return false;
  if (event->type() == QEvent::ShortcutOverride) {
    // Ours, not a window-wide short cut's.
    event->accept();
    return true;
  }
  const QPoint at(0, 0);
  QContextMenuEvent menu(QContextMenuEvent::Keyboard, at, widget->mapToGlobal(at),
                         key->modifiers());
  QApplication::sendEvent(widget, &menu);
  return true;
}

}  // namespace batchping
