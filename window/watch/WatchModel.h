// The watch's table as Qt's model/view sees it: one row per address of the
// WatchTable, its columns the row's statistics (WatchModel), and the proxy
// that sorts by any column and keeps the rows of one kind (WatchFilter).
// No widget per row: the view paints only the rows on screen.
#pragma once

#include <QAbstractTableModel>
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QAbstractProxyModel>
#include <optional>
#include <vector>

#include "run/WatchTable.h"

namespace batchping {

enum WatchColumn : int {
  kColAddress,
  kColName,
  kColState,
  kColSent,
  kColLoss,
  kColLast,
  kColAverage,
  kColMin,
  kColMax,
  kColJitter,
  kColChanged,
  kWatchColumns
};

// "应答", "无应答", "不可达", "错误", "等待" and the colour each is shown in.
QString StateText(WatchState state);
QColor StateColour(WatchState state);
// Round trips in milliseconds with three decimals ("0.052"); "-" without.
QString MillisecondsText(double us, bool known = true);

class WatchModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit WatchModel(QObject* parent = nullptr);

  WatchTable& Table() { return table_; }
  const WatchTable& Table() const { return table_; }
  // New rows (the model is reset); started: the wall-clock time of the
  // table's time 0.
  void SetTable(WatchTable table, const QDateTime& started);
  void SetStarted(const QDateTime& started) { started_ = started; }
  // Repaints every row's statistics after outcomes were applied.
  void RowsUpdated();

  // Reverse lookups of the rows shown (off by default).
  void SetNamesShown(bool on);
  bool NamesShown() const { return namesShown_; }

  // A row's number in a column to sort by; nullopt when it has none (no
  // echo yet). The address column sorts by the list's order, the name
  // column by NameOf.
  std::optional<double> SortKey(int column, int row) const;
  QString NameOf(int row) const { return Name(row); }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  QString Name(int row) const;

  WatchTable table_;
  QDateTime started_;
  bool namesShown_ = false;
  mutable QHash<int, QString> names_;
  mutable QSet<int> looking_;
  unsigned generation_ = 0;  // of the rows: lookups of older rows are dropped
};

// Which rows the filter keeps.
enum class WatchFilterKind { All, Answering, NotAnswering, Changed };

// The rows of the table in the order and selection shown: sorted by one
// column (ties in the list's order; rows without the number, such as no
// echo yet, last either way) and filtered by state. Sorting and filtering
// happen when asked (Refresh), not on every change of the rows: a sort of
// 65,536 rows takes some milliseconds here, over the rows' numbers directly,
// where Qt's QSortFilterProxyModel compares model indexes item by item.
class WatchFilter : public QAbstractProxyModel {
  Q_OBJECT

 public:
  explicit WatchFilter(WatchModel* model, QObject* parent = nullptr);
  void SetKind(WatchFilterKind kind);
  WatchFilterKind Kind() const { return kind_; }
  int SortColumn() const { return column_; }
  // Sorts and filters the rows again, keeping the selection and the current
  // row (persistent indexes) on their rows.
  void Refresh();

  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
  QModelIndex mapToSource(const QModelIndex& proxyIndex) const override;
  QModelIndex mapFromSource(const QModelIndex& sourceIndex) const override;
  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  bool Accepts(int sourceRow) const;
  void Rebuild();
  void SourceChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles);

  WatchModel* model_;
  WatchFilterKind kind_ = WatchFilterKind::All;
  int column_ = kColAddress;
  Qt::SortOrder order_ = Qt::AscendingOrder;
  std::vector<int> rows_;      // source row of each shown row
  std::vector<int> position_;  // shown row of each source row, -1 when hidden
};

}  // namespace batchping
