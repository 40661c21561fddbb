// The watch's table as Qt's model/view sees it: one row per address of the
// WatchTable, its columns the row's statistics (WatchModel), and the proxy
// that sorts by any column and keeps the rows of one kind (WatchFilter).
// No widget per row: the view paints only the rows on screen.
#pragma once

#include <QAbstractTableModel>
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QSortFilterProxyModel>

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

  // Whether row a goes before row b in column.
  bool Less(int column, int a, int b) const;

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

class WatchFilter : public QSortFilterProxyModel {
  Q_OBJECT

 public:
  explicit WatchFilter(WatchModel* model, QObject* parent = nullptr);
  void SetKind(WatchFilterKind kind);
  WatchFilterKind Kind() const { return kind_; }

 protected:
  bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

 private:
  WatchModel* model_;
  WatchFilterKind kind_ = WatchFilterKind::All;
};

}  // namespace batchping
