/*
 * Folds the outcomes of repeated pings into one row per address and keeps table-wide tallies in
 * step, so reading those needs no scan. Apply does the work for each outcome; a state moves only
 * after enough matching outcomes in a row. There is no locking, so calls on one table must not
 * overlap. The export reads only the rows' statistics.
 */
#include "run/WatchTable.h"

#include <algorithm>
#include <utility>

namespace batchping {

WatchState StateOf(const PingOutcome& outcome) {
  switch (outcome.outcome) {
    case roEcho:
      return WatchState::Answering;
    case roTimedOut:
      return WatchState::Silent;
    case roUnreachable:
    case roTtlExpired:
      return WatchState::Unreachable;
    default:
      return WatchState::Error;
  }
}

double WatchRow::JitterUs() const {
  return jitterCount == 0 ? 0.0 : static_cast<double>(jitterSumUs) / jitterCount;
}

WatchTable::WatchTable(std::vector<std::string> listed, HistoryOptions history,
                       std::uint8_t confirmations)
    : history_(history), confirmations_(std::max<std::uint8_t>(confirmations, 1)) {
  rows_.resize(listed.size());
  for (std::size_t i = 0; i < listed.size(); ++i) rows_[i].listed = std::move(listed[i]);
  // The tallies add up to the number of rows from here on; Apply moves a row from one to another.
  counts_[static_cast<std::size_t>(WatchState::Waiting)] = rows_.size();
}

bool WatchTable::Apply(std::size_t index, const PingOutcome& outcome, std::int64_t nowMs) {
  if (outcome.stopped || index >= rows_.size()) return false;
  WatchRow& row = rows_[index];
  const bool echoed = outcome.outcome == roEcho;
  row.stats.Add(outcome.outcome, outcome.roundTripUs);
  if (echoed) {
    // The statistics already count this echo, so more than one means lastUs holds an earlier one.
    // Time-outs between are skipped: 400, time-out, 650 adds 250.
    if (row.stats.received > 1) {
      const std::uint32_t a = row.lastUs, b = outcome.roundTripUs;
      row.jitterSumUs += a > b ? a - b : b - a;
      ++row.jitterCount;
    }
    row.lastUs = outcome.roundTripUs;
  }
  row.lastAnswered = echoed;
  row.history.Add({nowMs, echoed ? outcome.roundTripUs : 0, !echoed}, history_);

  const WatchState state = StateOf(outcome);
  // One outcome of the current kind cancels a pending change, so confirmations must be
  // consecutive.
  if (state == row.state) {
    row.pendingCount = 0;
    return false;
  }
  const bool first = row.state == WatchState::Waiting;
  if (!first) {
    // A third kind restarts the count. With 2 confirmations, an answering row that times out at
    // 1000 and 2000 turns silent at the second, with changedMs 1000.
    if (row.pendingCount == 0 || row.pending != state) {
      row.pending = state;
      row.pendingCount = 0;
      row.pendingMs = nowMs;
    }
    if (++row.pendingCount < confirmations_) return false;
  }
  row.pendingCount = 0;
  --counts_[static_cast<std::size_t>(row.state)];
  ++counts_[static_cast<std::size_t>(state)];
  row.state = state;
  row.changedMs = first ? nowMs : row.pendingMs;
  // Leaving Waiting is not reported, counted or marked as a change.
  if (first) return false;
  ++row.changes;
  ++changes_;
  if (!row.marked) {
    row.marked = true;
    ++marked_;
  }
  return true;
}

void WatchTable::ClearMarks() {
  for (WatchRow& row : rows_) row.marked = false;
  marked_ = 0;
}

void WatchTable::Reset() {
  for (WatchRow& row : rows_) {
    WatchRow fresh;
    fresh.listed = std::move(row.listed);
    row = std::move(fresh);
  }
  counts_ = {};
  counts_[static_cast<std::size_t>(WatchState::Waiting)] = rows_.size();
  changes_ = 0;
  marked_ = 0;
}

HistoryOptions WatchHistoryOptions(std::size_t rows, std::uint32_t keptRounds,
                                   std::int64_t roundMs) {
  HistoryOptions options;
  // For 100000 rows the share is 4194304 / 100000 = 41 samples; beyond kMaxKeptSamples rows it is
  // 0, and the outer max keeps one.
  const std::uint64_t share = kMaxKeptSamples / std::max<std::size_t>(rows, 1);
  options.keptSamples = static_cast<std::uint32_t>(
      std::max<std::uint64_t>(std::min<std::uint64_t>(keptRounds, share), 1));
  constexpr std::int64_t kMinute = 60 * 1000;
  const std::int64_t interval = std::max<std::int64_t>(5 * kMinute, 20 * roundMs);
  // Rounds up to whole minutes: a 20 s round gives 400000 ms, stored as 420000.
  options.intervalMs = (interval + kMinute - 1) / kMinute * kMinute;
  return options;
}

std::string WatchExport(const WatchTable& table, const std::vector<std::size_t>& rows,
                        OutputFormat format) {
  std::string text;
  if (format == OutputFormat::Csv) {
    text += kProbeCsvHeader;
    text += '\n';
  }
  for (const std::size_t index : rows) {
    const WatchRow& row = table.Row(index);
    switch (format) {
      case OutputFormat::Text:
        text += FormatStatsText(row.listed, row.stats);
        break;
      case OutputFormat::JsonLines:
        text += FormatStatsJsonLine(row.listed, row.stats);
        break;
      case OutputFormat::Csv:
        text += FormatStatsCsvRow(row.listed, row.stats);
        break;
    }
    text += '\n';
  }
  return text;
}

}  // namespace batchping
