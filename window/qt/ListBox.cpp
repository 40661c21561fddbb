#include "window/qt/ListBox.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>

#include "run/ResultLine.h"
#include "window/qt/ListAccessible.h"

Q_DECLARE_METATYPE(batchping::ListedOutcome)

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
  // Assistive tools read the lines without slowing down a growing list.
  UseFlatListAccessibility(staticMetaObject.className());
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSortingEnabled(false);
  setUniformItemSizes(true);
  setItemDelegate(new FixedHeightDelegate(this));
  // A one-pixel frame of our own painting (see event).
  setFrameStyle(QFrame::Box | QFrame::Plain);
  setLineWidth(1);
}

// The frame as four filled bands one pixel wide rather than the style's
// hairlines: at a fractional scale (1.5x) a hairline can fall on a device
// pixel outside the widget's rounded area and vanish, a band always covers
// one inside it.
bool TListBox::event(QEvent* event) {
  if (event->type() != QEvent::Paint) return QListWidget::event(event);
  QPainter painter(this);
  const QColor line = palette().color(QPalette::Window).darker(140);
  const qreal w = width(), h = height();
  painter.fillRect(QRectF(0, 0, w, 1), line);
  painter.fillRect(QRectF(0, h - 1, w, 1), line);
  painter.fillRect(QRectF(0, 0, 1, h), line);
  painter.fillRect(QRectF(w - 1, 0, 1, h), line);
  return true;
}

void TListBox::SetPopupMenu(QMenu* menu) {
  menu_ = menu;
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

void TListBox::AppendMany(const std::vector<std::string>& texts) {
  QStringList items;
  items.reserve(static_cast<qsizetype>(texts.size()));
  for (const std::string& text : texts) items.append(QString::fromStdString(text));
  addItems(items);
}

void TListBox::AppendLine(const std::string& text, const ListedOutcome& result) {
  auto* entry = new QListWidgetItem(QString::fromStdString(text));
  // The record the line was made from, for the exports.
  entry->setData(Qt::UserRole, QVariant::fromValue(result));
  addItem(entry);
}

void TListBox::AppendLines(const std::vector<FastLine>& lines) {
  // Unsorted, so each item goes to the end; the view lays them out once.
  setUpdatesEnabled(false);
  for (const FastLine& line : lines) AppendLine(line.text, line.result);
  setUpdatesEnabled(true);
}

std::optional<ListedOutcome> TListBox::Record(int index) const {
  const QListWidgetItem* entry = item(index);
  if (entry == nullptr) return std::nullopt;
  const QVariant stored = entry->data(Qt::UserRole);
  if (stored.canConvert<ListedOutcome>()) return stored.value<ListedOutcome>();
  return RecordOfBareLine(entry->text().toStdString());
}

void TListBox::PaintNow() {
  executeDelayedItemsLayout();
  if (const int selected = SelectedIndex(); selected >= 0) scrollToItem(item(selected));
  repaint();
  viewport()->repaint();
}

void TListBox::contextMenuEvent(QContextMenuEvent* event) {
  if (menu_ == nullptr) {
    QListWidget::contextMenuEvent(event);
    return;
  }
  event->accept();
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
