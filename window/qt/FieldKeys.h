// Ctrl+D and Ctrl+E belong to the lists' pop-up menus: in a text field they do
// nothing. Watching a field, this swallows the two keys (with or without
// Shift and Alt) before Qt's line-edit bindings delete a character or move
// the cursor to the end, and before a numeric field could beep at them.
#pragma once

#include <QObject>

namespace batchping {

class IgnoreListShortcuts : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace batchping
