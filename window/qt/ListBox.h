// TListBox: the window's list box. Unsorted text entries, one selected entry
// at most, item height 13, and an attached pop-up menu whose items' short
// cuts work while the list has the focus. Implements the list interface the
// form's behaviour drives.
#pragma once

#include <QListWidget>
#include <limits>
#include <optional>
#include <vector>

#include "run/FastRun.h"
#include "run/ResultFormat.h"
#include "window/behaviour/FormList.h"

class QMenu;

namespace batchping {

class TListBox : public QListWidget, public FormList {
  Q_OBJECT

 public:
  explicit TListBox(QWidget* parent = nullptr);

  // Opens on a right click at the pointer, or on the context-menu key at the
  // list's top left corner; its items' short cuts reach them through this
  // list only.
  void SetPopupMenu(QMenu* menu);
  QMenu* PopupMenu() const { return menu_; }

  int Count() const override;
  int Capacity() const override { return capacity_; }
  void SetCapacity(int capacity) override { capacity_ = capacity; }
  std::string At(int index) const override;
  void Append(const std::string& text) override;
  void DeleteAt(int index) override;
  void Clear() override;
  int SelectedIndex() const override;
  void SetSelectedIndex(int index) override;

  // Appends many entries in one step.
  void AppendMany(const std::vector<std::string>& texts) override;
  // Appends result lines, each with its record (see Record).
  void AppendLines(const std::vector<FastLine>& lines) override;
  void AppendLine(const std::string& text, const ListedOutcome& result) override;
  // The record of a result line: the one it was appended with, or, for a
  // line appended as bare text, RecordOfBareLine; nullopt past the end.
  std::optional<ListedOutcome> Record(int index) const override;
  // Paints the list now, with any pending layout done first, so what it
  // shows is on screen before the caller blocks.
  void PaintNow();

 protected:
  bool event(QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QMenu* menu_ = nullptr;
  int capacity_ = std::numeric_limits<int>::max();
};

}  // namespace batchping
