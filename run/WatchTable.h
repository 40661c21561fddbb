// The watch: every address of a list pinged round after round, and for each
// its statistics since the watch began, its state, when that state last
// changed, and its round trips over time. The state is the kind of the
// first outcome, and changes once that many outcomes in a row
// (confirmations) say the same other kind: a host that drops a packet now
// and then stays answering, its loss counted, rather than flapping.
// Toolkit-free: the window's watch draws it; times are milliseconds on the
// caller's clock.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "echo/PingOutcome.h"
#include "run/LatencyHistory.h"
#include "run/ResultFormat.h"

namespace batchping {

// What an address's latest outcome says; Waiting until it has one.
enum class WatchState : std::uint8_t { Waiting, Answering, Silent, Unreachable, Error };
inline constexpr std::size_t kWatchStates = 5;

// An echo answers; a time-out is silence; destination unreachable and time
// exceeded say the address cannot be reached; a failed send or another
// message type is an error.
WatchState StateOf(const PingOutcome& outcome);

struct WatchRow {
  std::string listed;  // the address as the list holds it
  ProbeStats stats;    // sent, received, round trips of the echoes
  std::uint32_t lastUs = 0;  // the latest echo's round trip
  bool lastAnswered = false;  // whether the latest outcome was an echo
  // Jitter: the mean difference between the round trips of consecutive
  // echoes.
  std::uint64_t jitterSumUs = 0;
  std::uint32_t jitterCount = 0;
  WatchState state = WatchState::Waiting;
  // Another kind of outcome, seen pendingCount times in a row from
  // pendingMs on, not yet the state.
  WatchState pending = WatchState::Waiting;
  std::uint8_t pendingCount = 0;
  std::int64_t pendingMs = 0;
  // When the state last changed: the first outcome of the new kind (-1:
  // never).
  std::int64_t changedMs = -1;
  std::uint32_t changes = 0;    // state changes after the first state
  bool marked = false;          // changed since the marks were last cleared
  LatencyHistory history;

  double JitterUs() const;
};

class WatchTable {
 public:
  // Outcomes in a row that change a state, unless asked otherwise.
  static constexpr std::uint8_t kDefaultConfirmations = 2;

  explicit WatchTable(std::vector<std::string> listed = {}, HistoryOptions history = {},
                      std::uint8_t confirmations = kDefaultConfirmations);

  std::size_t Size() const { return rows_.size(); }
  const WatchRow& Row(std::size_t index) const { return rows_[index]; }
  const HistoryOptions& History() const { return history_; }

  // Takes one outcome of the address at row, got at nowMs; a stopped
  // request's outcome is no probe and is ignored. Returns whether the row's
  // state changed.
  bool Apply(std::size_t row, const PingOutcome& outcome, std::int64_t nowMs);

  // Rows in each state, indexed by WatchState.
  const std::array<std::size_t, kWatchStates>& StateCounts() const { return counts_; }
  std::uint64_t Changes() const { return changes_; }  // all rows' state changes
  std::size_t MarkedRows() const { return marked_; }
  void ClearMarks();
  // Every row as it was before its first outcome.
  void Reset();

 private:
  std::vector<WatchRow> rows_;
  HistoryOptions history_;
  std::uint8_t confirmations_;
  std::array<std::size_t, kWatchStates> counts_{};
  std::uint64_t changes_ = 0;
  std::size_t marked_ = 0;
};

// The history's options for a watch of rows addresses, a round every
// roundMs: each address keeps at most keptRounds samples, and all together
// at most kMaxKeptSamples; an interval summarizes at least 20 rounds and
// at least five minutes.
inline constexpr std::uint64_t kMaxKeptSamples = 4u << 20;
HistoryOptions WatchHistoryOptions(std::size_t rows, std::uint32_t keptRounds,
                                   std::int64_t roundMs);

// The records of a watch's export, through the shared formats: a row's
// statistics as batchping-cli writes them after a count (text, JSON Lines,
// CSV with its header).
std::string WatchExport(const WatchTable& table, const std::vector<std::size_t>& rows,
                        OutputFormat format);

}  // namespace batchping
