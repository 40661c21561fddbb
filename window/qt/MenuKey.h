// Shift+F10 opens the pop-up menu of the control that has the focus, as the
// context-menu key does: keyboards without that key reach the menus too.
// Installed as an event filter on each control with a pop-up menu, it turns
// the key into the keyboard's context-menu event for the control.
#pragma once

#include <QObject>

namespace batchping {

class MenuKeyOpensPopup : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace batchping
