#include "window/watch/WatchModel.h"

#include <QBrush>
#include <QColor>
#include <QHostInfo>
#include <tuple>

namespace batchping {

namespace {

QString Text(const char* utf8) { return QString::fromUtf8(utf8); }

// Changed rows stand out with this background until the marks are cleared.
const QColor kMarkedBackground(0xff, 0xf0, 0xa0);

}  // namespace

QString StateText(WatchState state) {
  switch (state) {
    case WatchState::Answering:
      return Text("应答");
    case WatchState::Silent:
      return Text("无应答");
    case WatchState::Unreachable:
      return Text("不可达");
    case WatchState::Error:
      return Text("错误");
    case WatchState::Waiting:
      break;
  }
  return Text("等待");
}

QColor StateColour(WatchState state) {
  switch (state) {
    case WatchState::Answering:
      return {0x1b, 0x7f, 0x2a};
    case WatchState::Silent:
      return {0xc6, 0x28, 0x28};
    case WatchState::Unreachable:
      return {0xd8, 0x5a, 0x00};
    case WatchState::Error:
      return {0x7b, 0x1f, 0xa2};
    case WatchState::Waiting:
      break;
  }
  return {0x75, 0x75, 0x75};
}

QString MillisecondsText(double us, bool known) {
  return known ? QString::number(us / 1000.0, 'f', 3) : QStringLiteral("-");
}

WatchModel::WatchModel(QObject* parent) : QAbstractTableModel(parent) {}

void WatchModel::SetTable(WatchTable table, const QDateTime& started) {
  beginResetModel();
  table_ = std::move(table);
  started_ = started;
  names_.clear();
  looking_.clear();
  ++generation_;
  endResetModel();
}

void WatchModel::RowsUpdated() {
  if (table_.Size() == 0) return;
  emit dataChanged(index(0, kColState), index(rowCount() - 1, kWatchColumns - 1),
                   {Qt::DisplayRole, Qt::ForegroundRole, Qt::BackgroundRole});
}

void WatchModel::SetNamesShown(bool on) {
  if (on == namesShown_) return;
  namesShown_ = on;
  if (table_.Size() > 0) emit dataChanged(index(0, kColName), index(rowCount() - 1, kColName));
}

// Looked up when first shown, through the system's resolver on Qt's
// threads; an address without a name shows none.
QString WatchModel::Name(int row) const {
  if (!namesShown_) return {};
  if (const auto found = names_.constFind(row); found != names_.constEnd()) return *found;
  if (!looking_.contains(row)) {
    looking_.insert(row);
    auto* self = const_cast<WatchModel*>(this);
    const QString address =
        QString::fromStdString(table_.Row(static_cast<std::size_t>(row)).listed);
    const unsigned generation = generation_;
    QHostInfo::lookupHost(address, self, [self, row, address, generation](const QHostInfo& info) {
      if (generation != self->generation_) return;  // of rows since replaced
      const bool named = info.error() == QHostInfo::NoError && info.hostName() != address;
      self->names_.insert(row, named ? info.hostName() : QString());
      const QModelIndex at = self->index(row, kColName);
      emit self->dataChanged(at, at);
    });
  }
  return {};
}

int WatchModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(table_.Size());
}

int WatchModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kWatchColumns;
}

QVariant WatchModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const WatchRow& row = table_.Row(static_cast<std::size_t>(index.row()));
  const ProbeStats& s = row.stats;
  const bool echoed = s.received > 0;
  if (role == Qt::BackgroundRole) {
    return row.marked ? QVariant(QBrush(kMarkedBackground)) : QVariant();
  }
  if (role == Qt::ForegroundRole) {
    return index.column() == kColState ? QVariant(QBrush(StateColour(row.state))) : QVariant();
  }
  if (role == Qt::TextAlignmentRole) {
    const bool number = index.column() >= kColSent && index.column() <= kColJitter;
    return QVariant::fromValue(Qt::AlignVCenter | (number ? Qt::AlignRight : Qt::AlignLeft));
  }
  if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole) return {};
  switch (index.column()) {
    case kColAddress:
      return QString::fromStdString(row.listed);
    case kColName:
      return Name(index.row());
    case kColState:
      return StateText(row.state);
    case kColSent:
      return QString::number(s.sent);
    case kColLoss:
      return s.sent == 0 ? QStringLiteral("-") : QString::number(s.LossPercent(), 'f', 1);
    case kColLast:
      return MillisecondsText(row.lastUs, row.lastAnswered);
    case kColAverage:
      return MillisecondsText(s.MeanUs(), echoed);
    case kColMin:
      return MillisecondsText(s.minUs, echoed);
    case kColMax:
      return MillisecondsText(s.maxUs, echoed);
    case kColJitter:
      return MillisecondsText(row.JitterUs(), row.jitterCount > 0);
    case kColChanged:
      return row.changedMs < 0 ? QString()
                               : started_.addMSecs(row.changedMs).toString(QStringLiteral("HH:mm:ss"));
    default:
      return {};
  }
}

QVariant WatchModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  static const char* const kHeadings[kWatchColumns] = {
      "地址", "名称", "状态", "已发送", "丢失率(%)", "最近(毫秒)", "平均(毫秒)",
      "最小(毫秒)", "最大(毫秒)", "抖动(毫秒)", "最后变化"};
  return section >= 0 && section < kWatchColumns ? Text(kHeadings[section]) : QVariant();
}

// A number that is not known (no echo yet) sorts after every known one.
bool WatchModel::Less(int column, int a, int b) const {
  const WatchRow& x = table_.Row(static_cast<std::size_t>(a));
  const WatchRow& y = table_.Row(static_cast<std::size_t>(b));
  const auto known = [](bool kx, double vx, bool ky, double vy) {
    if (kx != ky) return kx;
    return kx && vx < vy;
  };
  switch (column) {
    case kColAddress:
      return a < b;  // the list's order
    case kColName:
      return Name(a) < Name(b);
    case kColState:
      return x.state < y.state;
    case kColSent:
      return x.stats.sent < y.stats.sent;
    case kColLoss:
      return known(x.stats.sent > 0, x.stats.LossPercent(), y.stats.sent > 0,
                   y.stats.LossPercent());
    case kColLast:
      return known(x.lastAnswered, x.lastUs, y.lastAnswered, y.lastUs);
    case kColAverage:
      return known(x.stats.received > 0, x.stats.MeanUs(), y.stats.received > 0, y.stats.MeanUs());
    case kColMin:
      return known(x.stats.received > 0, x.stats.minUs, y.stats.received > 0, y.stats.minUs);
    case kColMax:
      return known(x.stats.received > 0, x.stats.maxUs, y.stats.received > 0, y.stats.maxUs);
    case kColJitter:
      return known(x.jitterCount > 0, x.JitterUs(), y.jitterCount > 0, y.JitterUs());
    case kColChanged:
      return known(x.changedMs >= 0, static_cast<double>(x.changedMs), y.changedMs >= 0,
                   static_cast<double>(y.changedMs));
    default:
      return a < b;
  }
}

WatchFilter::WatchFilter(WatchModel* model, QObject* parent)
    : QSortFilterProxyModel(parent), model_(model) {
  setSourceModel(model);
  // Sorted and filtered again when the watch refreshes, not on every change.
  setDynamicSortFilter(false);
}

void WatchFilter::SetKind(WatchFilterKind kind) {
  kind_ = kind;
  invalidateFilter();
}

bool WatchFilter::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
  const WatchRow& row = model_->Table().Row(static_cast<std::size_t>(sourceRow));
  switch (kind_) {
    case WatchFilterKind::All:
      return true;
    case WatchFilterKind::Answering:
      return row.state == WatchState::Answering;
    case WatchFilterKind::NotAnswering:
      return row.state != WatchState::Answering && row.state != WatchState::Waiting;
    case WatchFilterKind::Changed:
      return row.marked;
  }
  return true;
}

// Ties keep the list's order, so a sort is the same each time.
bool WatchFilter::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  const int a = left.row(), b = right.row();
  if (model_->Less(left.column(), a, b)) return true;
  if (model_->Less(left.column(), b, a)) return false;
  return sortOrder() == Qt::AscendingOrder ? a < b : a > b;
}

}  // namespace batchping
