/*
 * Gives assistive tools a one-level tree for chosen item views: a list whose children are made on
 * first request and then reused. A factory installed in Qt builds the list interface for views of
 * the registered classes. Row items keep no text; they read the model at each call. The model's
 * signals drop the items whose row numbers no longer hold.
 */
#include "window/qt/ListAccessible.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <QWindow>
#include <unordered_map>

namespace batchping {

namespace {

class ListItemAccessible;

// The list: its children are its rows, in order.
class FlatListAccessible : public QAccessibleWidget {
 public:
  explicit FlatListAccessible(QAbstractItemView* view)
      : QAccessibleWidget(view, QAccessible::List) {
    QAbstractItemModel* model = view->model();
    // Rows after a removal or an insertion before the end move: their items
    // go, and a tool asks for new ones.
    connections_ = {
        QObject::connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, view,
                         [this](const QModelIndex&, int first, int) { DropFrom(first); }),
        QObject::connect(model, &QAbstractItemModel::rowsInserted, view,
                         [this, model](const QModelIndex&, int first, int last) {
                           // An append moves no earlier row: with 5 rows, adding row 5 makes last
                           // + 1 equal the new count of 6, and nothing is dropped. Inserting at
                           // row 2 gives 3 < 6, so the items from row 2 on go.
                           if (last + 1 < model->rowCount()) DropFrom(first);
                         }),
        QObject::connect(model, &QAbstractItemModel::modelAboutToBeReset, view,
                         [this] { DropFrom(0); }),
        QObject::connect(model, &QAbstractItemModel::layoutAboutToBeChanged, view,
                         [this] { DropFrom(0); }),
    };
  }
  // The connections are bound to the view, which can outlive this interface; left in place, their
  // lambdas would use a dangling this.
  ~FlatListAccessible() override {
    for (const QMetaObject::Connection& c : connections_) QObject::disconnect(c);
    DropFrom(0);
  }

  QAbstractItemView* View() const { return static_cast<QAbstractItemView*>(widget()); }

  int childCount() const override { return View()->model()->rowCount(); }
  QAccessibleInterface* child(int index) const override;
  int indexOfChild(const QAccessibleInterface* child) const override;
  QAccessibleInterface* childAt(int x, int y) const override {
    const QModelIndex at =
        View()->indexAt(View()->viewport()->mapFromGlobal(QPoint(x, y)));
    return at.isValid() ? child(at.row()) : nullptr;
  }
  QAccessibleInterface* focusChild() const override {
    const QModelIndex current = View()->currentIndex();
    return View()->hasFocus() && current.isValid() ? child(current.row()) : nullptr;
  }

 private:
  // The map is not ordered by row, so each entry is checked; erase returns the next iterator,
  // which keeps the loop valid.
  void DropFrom(int first) {
    for (auto it = items_.begin(); it != items_.end();) {
      if (it->first >= first) {
        QAccessible::deleteAccessibleInterface(it->second);
        it = items_.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Ids by row number, not pointers, since Qt's registry owns the interfaces. Mutable because
  // child(), a const call, fills it.
  mutable std::unordered_map<int, QAccessible::Id> items_;
  std::vector<QMetaObject::Connection> connections_;
};

// One row, read from the model when asked.
class ListItemAccessible : public QAccessibleInterface {
 public:
  ListItemAccessible(QAbstractItemView* view, int row) : view_(view), row_(row) {}

  int Row() const { return row_; }
  const QAbstractItemView* View() const { return view_; }

  // The QPointer turns null when the view is destroyed, and the row can lie past the end once the
  // list shrinks; text, rect and state test this before they touch the model.
  bool isValid() const override { return view_ && row_ < view_->model()->rowCount(); }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override {
    return view_ ? view_->window()->windowHandle() : nullptr;
  }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* parent() const override {
    return QAccessible::queryAccessibleInterface(view_.data());
  }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QString text(QAccessible::Text t) const override {
    if (!isValid() || t != QAccessible::Name) return {};
    return Index().data(Qt::DisplayRole).toString();
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    if (!isValid()) return {};
    const QRect r = view_->visualRect(Index());
    return QRect(view_->viewport()->mapToGlobal(r.topLeft()), r.size());
  }
  QAccessible::Role role() const override { return QAccessible::ListItem; }
  QAccessible::State state() const override {
    QAccessible::State s;
    if (!isValid()) {
      s.invalid = true;
      return s;
    }
    const QModelIndex index = Index();
    s.selectable = true;
    s.focusable = true;
    s.selected = view_->selectionModel()->isSelected(index);
    s.focused = view_->hasFocus() && view_->currentIndex() == index;
    s.active = s.focused;
    s.offscreen = !view_->visualRect(index).intersects(view_->viewport()->rect());
    return s;
  }

 private:
  QModelIndex Index() const { return view_->model()->index(row_, 0); }

  QPointer<QAbstractItemView> view_;
  int row_;
};

// Registering hands the item to Qt and yields its id, so a second request for the same row finds
// the first item instead of making another.
QAccessibleInterface* FlatListAccessible::child(int index) const {
  if (index < 0 || index >= childCount()) return nullptr;
  if (const auto found = items_.find(index); found != items_.end()) {
    return QAccessible::accessibleInterface(found->second);
  }
  auto* item = new ListItemAccessible(View(), index);
  items_.emplace(index, QAccessible::registerAccessibleInterface(item));
  return item;
}

// An item of another list, or one whose row is gone, is no child here and gives -1.
int FlatListAccessible::indexOfChild(const QAccessibleInterface* child) const {
  const auto* item = dynamic_cast<const ListItemAccessible*>(child);
  return item != nullptr && item->View() == View() && item->isValid() ? item->Row() : -1;
}

QSet<QString>& FlatListClasses() {
  static QSet<QString> names;
  return names;
}

// Returning null lets Qt go on to its other factories, so views of classes not registered keep
// their usual interface.
QAccessibleInterface* MakeFlatListAccessible(const QString& className, QObject* object) {
  auto* view = qobject_cast<QAbstractItemView*>(object);
  if (view == nullptr || !FlatListClasses().contains(className)) return nullptr;
  return new FlatListAccessible(view);
}

}  // namespace

void UseFlatListAccessibility(const char* className) {
  // The set is empty only until the insert below, so the factory is installed once, with the first
  // class.
  if (FlatListClasses().isEmpty()) QAccessible::installFactory(MakeFlatListAccessible);
  FlatListClasses().insert(QString::fromLatin1(className));
}

}  // namespace batchping
