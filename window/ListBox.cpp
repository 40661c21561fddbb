/*
 * Shows text lines in single-selection rows of a fixed 13-pixel height and ties a pop-up menu to
 * them. Strings come in and go out as UTF-8, and an index out of range reads as empty text,
 * deletes nothing or clears the selection. Right-button presses and releases are swallowed once
 * they arrive, so the menu opens from the context menu event alone.
 */
#include "window/ListBox.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QStyledItemDelegate>

namespace batchping {

namespace {

constexpr int kItemHeight = 13;

class FixedHeightDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QSize sizeHint(const QStyleOptionViewItem& option,
                 const QModelIndex& index) const override {
    return {QStyledItemDelegate::sizeHint(option, index).width(), kItemHeight};
  }
};

}  // namespace

TListBox::TListBox(QWidget* parent) : QListWidget(parent) {
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSortingEnabled(false);
  setUniformItemSizes(true);
  // The view does not own its delegate; the parent given here frees it.
  setItemDelegate(new FixedHeightDelegate(this));
}

void TListBox::SetPopupMenu(QMenu* menu) {
  menu_ = menu;
  // Puts the actions on the list too, so their shortcuts work while the menu is closed. Only
  // actions already in the menu are taken over, so fill the menu first.
  addActions(menu->actions());
}

int TListBox::Count() const { return count(); }

std::string TListBox::At(int index) const {
  const QListWidgetItem* entry = item(index);
  return entry ? entry->text().toStdString() : std::string();
}

void TListBox::Append(const std::string& text) { addItem(QString::fromStdString(text)); }

void TListBox::DeleteAt(int index) { delete takeItem(index); }

void TListBox::Clear() { clear(); }

int TListBox::SelectedIndex() const {
  // Asks for the selection, not the current row: clearSelection() leaves the current row set, and
  // that case must give -1.
  const QList<QListWidgetItem*> selected = selectedItems();
  return selected.isEmpty() ? -1 : row(selected.first());
}

void TListBox::SetSelectedIndex(int index) {
  if (index < 0 || index >= count()) {
    clearSelection();
    return;
  }
  setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
  scrollToItem(item(index));
}

void TListBox::contextMenuEvent(QContextMenuEvent* event) {
  if (menu_ == nullptr) {
    QListWidget::contextMenuEvent(event);
    return;
  }
  event->accept();
  // Opened from the keyboard there is no useful pointer position, so the menu appears at the
  // list's top left corner.
  const QPoint at = event->reason() == QContextMenuEvent::Mouse
                        ? event->globalPos()
                        : mapToGlobal(QPoint(0, 0));
  menu_->exec(at);
}

void TListBox::keyPressEvent(QKeyEvent* event) {
  // A menu item's short cut that arrives here found its item disabled: the
  // key is swallowed, so nothing else reacts to it.
  if (menu_ != nullptr) {
    const QKeySequence pressed(event->keyCombination());
    for (const QAction* action : menu_->actions()) {
      if (!action->isEnabled() && action->shortcut() == pressed) {
        event->accept();
        return;
      }
    }
  }
  QListWidget::keyPressEvent(event);
}

// A right click opens the menu without changing the selection: the
// commands act on the selected entry.
void TListBox::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    event->accept();
    return;
  }
  QListWidget::mousePressEvent(event);
}

void TListBox::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    event->accept();
    return;
  }
  QListWidget::mouseReleaseEvent(event);
}

}  // namespace batchping
