/*
 * Only key presses are judged; other events pass on to the field, and returning true stops the key
 * there.
 */
#include "window/qt/FieldKeys.h"

#include <QKeyEvent>

namespace batchping {

bool IgnoreListShortcuts::eventFilter(QObject*, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  const auto* key = static_cast<const QKeyEvent*>(event);
  return (key->modifiers() & Qt::ControlModifier) &&
         (key->key() == Qt::Key_D || key->key() == Qt::Key_E);
}

}  // namespace batchping
