// The round trips of one address over time, in bounded memory: the newest
// samples one by one, older ones summarized per interval (the spread of
// their round trips and their losses), and nothing older than the span
// kept. Times are milliseconds on the caller's clock (a watch's start is 0).
#pragma once

#include <cstdint>
#include <vector>

namespace batchping {

struct HistoryOptions {
  // Samples kept one by one (the newest); older ones are summarized.
  std::uint32_t keptSamples = 600;
  // Length of a summary's interval; intervals start at multiples of it.
  std::int64_t intervalMs = 5 * 60 * 1000;
  // Summaries older than this, counted back from the newest sample, are
  // dropped.
  std::int64_t spanMs = 24 * 60 * 60 * 1000;
};

// One probe: its time and round trip, or a loss (no echo: silence, an
// error message or a failed send).
struct LatencySample {
  std::int64_t atMs = 0;
  std::uint32_t rttUs = 0;
  bool lost = false;

  bool operator==(const LatencySample&) const = default;
};

// The probes of one interval: how many, how many lost, and the spread of
// the echoes' round trips (all zero without echoes).
struct LatencyBand {
  std::int64_t startMs = 0;  // the interval is [startMs, startMs + intervalMs)
  std::uint32_t sent = 0, lost = 0;
  std::uint32_t minUs = 0, lowUs = 0, medianUs = 0, highUs = 0, maxUs = 0;  // low, high: quartiles

  bool operator==(const LatencyBand&) const = default;
};

// The spread of a set of round trips (sorted in place).
LatencyBand SummarizeSamples(std::vector<std::uint32_t>& rttsUs);

class LatencyHistory {
 public:
  // Samples come in time order (a sample earlier than the newest is taken as
  // at the newest's time).
  void Add(const LatencySample& sample, const HistoryOptions& options);

  // Samples kept one by one, oldest first.
  const std::vector<LatencySample>& Samples() const { return samples_; }
  // Summaries of the intervals before them, oldest first.
  const std::vector<LatencyBand>& Bands() const { return bands_; }
  // Bytes held beyond the object itself.
  std::size_t HeapBytes() const;

 private:
  void Summarize(const HistoryOptions& options);

  std::vector<LatencySample> samples_;
  std::vector<LatencyBand> bands_;
};

// What a graph shows in one column of a time span: the probes of that
// slice and the spread of their round trips. A slice with samples of its
// own is summarized from them; one that only an interval's summary covers
// shows that summary and its counts (summarized).
struct LatencyColumn {
  std::uint32_t sent = 0, lost = 0;
  LatencyBand spread;  // startMs unused
  bool summarized = false;
  bool Empty() const { return sent == 0 && !summarized; }
};

// The span [fromMs, toMs) cut into columns equal slices.
std::vector<LatencyColumn> LatencyColumns(const LatencyHistory& history, std::int64_t fromMs,
                                          std::int64_t toMs, int columns,
                                          std::int64_t intervalMs);

}  // namespace batchping
