/*
 * Presents a WatchTable to Qt's views in two layers. WatchModel turns rows into text, colours and
 * sort keys, and fetches host names in the background the first time they are asked for.
 * WatchFilter sits on top and holds two arrays that mirror each other, shown row to source row and
 * back, which its index mapping reads and Rebuild alone writes. A reset of the model rebuilds them
 * at once, whereas changed data only causes a repaint: rows move or disappear when Refresh runs,
 * directly or through SetKind or sort.
 */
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
      // Waiting shares the fallback below the switch, so a state without a case of its own would
      // also read as waiting.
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
  // The flag, not the number, decides: a known 0 prints as "0.000" and only a missing value as
  // "-".
  return known ? QString::number(us / 1000.0, 'f', 3) : QStringLiteral("-");
}

WatchModel::WatchModel(QObject* parent) : QAbstractTableModel(parent) {}

void WatchModel::SetTable(WatchTable table, const QDateTime& started) {
  beginResetModel();
  table_ = std::move(table);
  started_ = started;
  // Both are keyed by row number, which means another address once the table is replaced. The new
  // generation makes replies still under way for the old rows drop out in Name. All this must be
  // done before endResetModel, since WatchFilter reads the new rows during that call.
  names_.clear();
  looking_.clear();
  ++generation_;
  endResetModel();
}

void WatchModel::RowsUpdated() {
  // An empty table has no last row to build the range from.
  if (table_.Size() == 0) return;
  emit dataChanged(index(0, kColState), index(rowCount() - 1, kWatchColumns - 1),
                   {Qt::DisplayRole, Qt::ForegroundRole, Qt::BackgroundRole});
}

void WatchModel::SetNamesShown(bool on) {
  if (on == namesShown_) return;
  // names_ is kept when names are switched off, so switching them on again shows the known ones
  // without new lookups.
  namesShown_ = on;
  if (table_.Size() > 0) emit dataChanged(index(0, kColName), index(rowCount() - 1, kColName));
}

// Looked up when first shown, through the system's resolver on Qt's
// threads; an address without a name shows none.
QString WatchModel::Name(int row) const {
  if (!namesShown_) return {};
  // An empty string found here means the lookup ended without a name; storing it keeps the row
  // from being asked for again.
  if (const auto found = names_.constFind(row); found != names_.constEnd()) return *found;
  if (!looking_.contains(row)) {
    // Rows leave this set only in SetTable, so each row is looked up at most once per table,
    // however often the view repaints while the reply is pending.
    looking_.insert(row);
    // data() is const, but the reply has to emit dataChanged, which is not.
    auto* self = const_cast<WatchModel*>(this);
    const QString address =
        QString::fromStdString(table_.Row(static_cast<std::size_t>(row)).listed);
    const unsigned generation = generation_;
    // Passing self as the context makes the reply run in the model's thread, and not at all once
    // the model is destroyed.
    QHostInfo::lookupHost(address, self, [self, row, address, generation](const QHostInfo& info) {
      if (generation != self->generation_) return;  // of rows since replaced
      // Qt hands back the address itself when it finds no name for it, so that counts as unnamed.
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
  // Mean, least and greatest mean something only after at least one echo.
  const bool echoed = s.received > 0;
  if (role == Qt::BackgroundRole) {
    return row.marked ? QVariant(QBrush(kMarkedBackground)) : QVariant();
  }
  if (role == Qt::ForegroundRole) {
    return index.column() == kColState ? QVariant(QBrush(StateColour(row.state))) : QVariant();
  }
  if (role == Qt::TextAlignmentRole) {
    // Relies on the number columns standing together in WatchColumn, from kColSent to kColJitter;
    // a new one belongs between them to be right-aligned.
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
      // A negative changedMs means no change yet. Otherwise it is an offset from the start: 90,500
      // ms after 10:00:00 shows as 10:01:30.
      return row.changedMs < 0 ? QString()
                               : started_.addMSecs(row.changedMs).toString(QStringLiteral("HH:mm:ss"));
    default:
      return {};
  }
}

QVariant WatchModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  // Indexed by WatchColumn, so the order here must follow the enum.
  static const char* const kHeadings[kWatchColumns] = {
      "地址", "名称", "状态", "已发送", "丢失率(%)", "最近(毫秒)", "平均(毫秒)",
      "最小(毫秒)", "最大(毫秒)", "抖动(毫秒)", "最后变化"};
  return section >= 0 && section < kWatchColumns ? Text(kHeadings[section]) : QVariant();
}

std::optional<double> WatchModel::SortKey(int column, int index) const {
  const WatchRow& row = table_.Row(static_cast<std::size_t>(index));
  const ProbeStats& s = row.stats;
  const bool echoed = s.received > 0;
  // The value is worked out either way and dropped when not known. An empty result makes Rebuild
  // put the row last, where a 0 would sort it among the fastest.
  const auto known = [](bool is, double value) { return is ? std::optional(value) : std::nullopt; };
  switch (column) {
    case kColState:
      // Sorts by the order in which WatchState declares its values, not by the text shown.
      return static_cast<double>(row.state);
    case kColSent:
      return s.sent;
    case kColLoss:
      return known(s.sent > 0, s.LossPercent());
    case kColLast:
      return known(row.lastAnswered, row.lastUs);
    case kColAverage:
      return known(echoed, s.MeanUs());
    case kColMin:
      return known(echoed, s.minUs);
    case kColMax:
      return known(echoed, s.maxUs);
    case kColJitter:
      return known(row.jitterCount > 0, row.JitterUs());
    case kColChanged:
      return known(row.changedMs >= 0, static_cast<double>(row.changedMs));
    default:
      return static_cast<double>(index);  // the list's order
  }
}

WatchFilter::WatchFilter(WatchModel* model, QObject* parent)
    : QAbstractProxyModel(parent), model_(model) {
  setSourceModel(model);
  // The model's reset is wrapped in the filter's own, with Rebuild between its two halves, so
  // views never see rows_ pointing into a table that has been replaced.
  connect(model, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); });
  connect(model, &QAbstractItemModel::modelReset, this, [this] {
    Rebuild();
    endResetModel();
  });
  connect(model, &QAbstractItemModel::dataChanged, this, &WatchFilter::SourceChanged);
  // The model may already hold rows, and no signal will announce those.
  Rebuild();
}

void WatchFilter::SetKind(WatchFilterKind kind) {
  kind_ = kind;
  Refresh();
}

void WatchFilter::sort(int column, Qt::SortOrder order) {
  // Column and order are remembered, so later refreshes and resets sort the same way.
  column_ = column;
  order_ = order;
  Refresh();
}

bool WatchFilter::Accepts(int sourceRow) const {
  const WatchRow& row = model_->Table().Row(static_cast<std::size_t>(sourceRow));
  switch (kind_) {
    case WatchFilterKind::All:
      return true;
    case WatchFilterKind::Answering:
      return row.state == WatchState::Answering;
    case WatchFilterKind::NotAnswering:
      // Waiting rows belong to neither side, so the answering and not answering selections
      // together can be fewer than all rows.
      return row.state != WatchState::Answering && row.state != WatchState::Waiting;
    case WatchFilterKind::Changed:
      return row.marked;
  }
  return true;
}

// Collects the accepted rows in the list's order, sorts them if needed, then derives position_
// from the result. Ascending by address is the list's order already and skips the sort. It emits
// nothing itself, so callers must wrap it in a reset or a layout change.
void WatchFilter::Rebuild() {
  const int count = model_->rowCount();
  rows_.clear();
  for (int r = 0; r < count; ++r) {
    if (Accepts(r)) rows_.push_back(r);
  }
  const bool descending = order_ == Qt::DescendingOrder;
  if (column_ == kColName) {
    std::vector<QString> names(static_cast<std::size_t>(count));
    // Read once up front, so the comparisons don't go back to the model. With names shown, this
    // starts a lookup for every accepted row not yet asked for. Such rows sort as empty strings,
    // and a name that arrives later moves its row only at the next Rebuild.
    for (const int r : rows_) names[static_cast<std::size_t>(r)] = model_->NameOf(r);
    std::stable_sort(rows_.begin(), rows_.end(), [&](int a, int b) {
      const QString &x = names[static_cast<std::size_t>(a)], &y = names[static_cast<std::size_t>(b)];
      // Swapping the operands, not reversing the result, leaves equal names in the list's order
      // both ways.
      return descending ? y < x : x < y;
    });
  } else if (column_ != kColAddress || descending) {
    struct Keyed {
      double key;
      int row;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(rows_.size());
    std::size_t unknown = 0;
    for (const int r : rows_) {
      const std::optional<double> key = model_->SortKey(column_, r);
      if (key) {
        // Negating the key lets one ascending stable sort serve both directions with ties in the
        // list's order: keys 5, 9, 9 of rows 0, 1, 2 become -5, -9, -9 and give rows 1, 2, 0.
        keyed.push_back({descending ? -*key : *key, r});
      } else {
        // Overwrites the front of the array being read. That works because unknown never passes
        // the element in hand, so the slot written has been read already.
        rows_[unknown++] = r;  // kept in the list's order, after the others
      }
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
    std::vector<int> sorted;
    sorted.reserve(rows_.size());
    for (const Keyed& k : keyed) sorted.push_back(k.row);
    // If rows 0 to 3 have keys 5, none, 9, none, ascending gives 0, 2, 1, 3 and descending 2, 0,
    // 1, 3.
    sorted.insert(sorted.end(), rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(unknown));
    rows_ = std::move(sorted);
  }
  // Sized by all source rows, not just the shown ones: with three rows and rows_ holding 2, 0 it
  // becomes 1, -1, 0.
  position_.assign(static_cast<std::size_t>(count), -1);
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    position_[static_cast<std::size_t>(rows_[i])] = static_cast<int>(i);
  }
}

void WatchFilter::Refresh() {
  emit layoutAboutToBeChanged();
  // Read after the signal, because views may create persistent indexes in answer to it to save
  // their selection.
  const QModelIndexList before = persistentIndexList();
  QModelIndexList sources;
  sources.reserve(before.size());
  // Must come before Rebuild, while rows_ still describes the old order. Afterwards each source
  // index is mapped to its new place, or to an invalid index if its row is now hidden, which drops
  // it from the selection.
  for (const QModelIndex& index : before) sources.append(mapToSource(index));
  Rebuild();
  QModelIndexList after;
  after.reserve(before.size());
  for (const QModelIndex& source : sources) after.append(mapFromSource(source));
  changePersistentIndexList(before, after);
  emit layoutChanged();
}

void WatchFilter::SourceChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                const QList<int>& roles) {
  if (rows_.empty()) return;
  // The view repaints what it shows; the range needs no mapping row by row.
  if (topLeft.row() == bottomRight.row()) {
    // One row, such as a name that has just arrived, is mapped exactly, and nothing is emitted if
    // it is hidden.
    const QModelIndex at = mapFromSource(topLeft);
    if (at.isValid()) emit dataChanged(at, index(at.row(), bottomRight.column()), roles);
    return;
  }
  // Sorting scatters a source range over the view, so all shown rows are reported. Their order and
  // selection stay as they are, even where a row no longer fits the filter.
  emit dataChanged(index(0, topLeft.column()),
                   index(static_cast<int>(rows_.size()) - 1, bottomRight.column()), roles);
}

QModelIndex WatchFilter::mapToSource(const QModelIndex& proxyIndex) const {
  if (!proxyIndex.isValid() || proxyIndex.row() >= static_cast<int>(rows_.size())) return {};
  return model_->index(rows_[static_cast<std::size_t>(proxyIndex.row())], proxyIndex.column());
}

QModelIndex WatchFilter::mapFromSource(const QModelIndex& sourceIndex) const {
  if (!sourceIndex.isValid() || sourceIndex.row() >= static_cast<int>(position_.size())) return {};
  // A hidden row gives an invalid index, which callers have to expect.
  const int at = position_[static_cast<std::size_t>(sourceIndex.row())];
  return at < 0 ? QModelIndex() : createIndex(at, sourceIndex.column());
}

QModelIndex WatchFilter::index(int row, int column, const QModelIndex& parent) const {
  if (parent.isValid() || row < 0 || column < 0 || row >= static_cast<int>(rows_.size()) ||
      column >= kWatchColumns) {
    return {};
  }
  // The index carries only row and column, so after a Rebuild the same numbers may name another
  // source row; only persistent indexes are moved along by Refresh.
  return createIndex(row, column);
}

QModelIndex WatchFilter::parent(const QModelIndex&) const { return {}; }

int WatchFilter::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int WatchFilter::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kWatchColumns;
}

// The headings are the columns', shown rows or none.
QVariant WatchFilter::headerData(int section, Qt::Orientation orientation, int role) const {
  // Section numbers pass through unchanged, as the filter reorders rows but never columns.
  return model_->headerData(section, orientation, role);
}

}  // namespace batchping
