/*
 * Keeps a time-ordered series of round trips in two tiers and cuts it into columns for a graph.
 * Add appends a sample and, once there are more than the kept number, Summarize folds whole old
 * intervals into bands and drops bands beyond the span. LatencyColumns reads both tiers, samples
 * first, then bands for the columns still without probes. Both steps depend on samples_ staying
 * sorted by time.
 */
#include "run/LatencyHistory.h"

#include <algorithm>

namespace batchping {

namespace {

// The element at fraction q of sorted values, by the nearest rank.
std::uint32_t Quantile(const std::vector<std::uint32_t>& sorted, double q) {
  // The values must not be empty, or size() - 1 wraps around. For 4 values and q 0.75 the position
  // is 2.25 + 0.5, cut to index 2.
  const auto last = static_cast<double>(sorted.size() - 1);
  return sorted[static_cast<std::size_t>(q * last + 0.5)];
}

std::int64_t IntervalStart(std::int64_t atMs, std::int64_t intervalMs) {
  // Division truncates toward zero, so with an interval of 300000 a time of -1 first gives 0,
  // which the next line moves to -300000.
  const std::int64_t start = atMs / intervalMs * intervalMs;
  return start > atMs ? start - intervalMs : start;  // negative times round down
}

}  // namespace

LatencyBand SummarizeSamples(std::vector<std::uint32_t>& rttsUs) {
  LatencyBand band;
  if (rttsUs.empty()) return band;
  std::sort(rttsUs.begin(), rttsUs.end());
  band.minUs = rttsUs.front();
  band.maxUs = rttsUs.back();
  band.lowUs = Quantile(rttsUs, 0.25);
  band.highUs = Quantile(rttsUs, 0.75);
  // The median of an even count: the mean of the middle two.
  const std::size_t n = rttsUs.size();
  // The sum is taken in 64 bits because two large 32-bit values could overflow.
  band.medianUs = n % 2 == 1 ? rttsUs[n / 2]
                             : static_cast<std::uint32_t>(
                                   (std::uint64_t{rttsUs[n / 2 - 1]} + rttsUs[n / 2]) / 2);
  return band;
}

void LatencyHistory::Add(const LatencySample& sample, const HistoryOptions& options) {
  LatencySample kept = sample;
  // A clock that steps back would break the time order that the searches for an interval's end
  // rely on.
  if (!samples_.empty()) kept.atMs = std::max(kept.atMs, samples_.back().atMs);
  samples_.push_back(kept);
  if (samples_.size() > std::max<std::uint32_t>(options.keptSamples, 1)) Summarize(options);
}

// The oldest interval is summarized once every sample of it is past the
// kept ones and a newer sample shows the interval has ended: so the kept
// samples exceed keptSamples by at most one interval's worth.
void LatencyHistory::Summarize(const HistoryOptions& options) {
  const std::int64_t interval = std::max<std::int64_t>(options.intervalMs, 1);
  // At least one sample is kept, so samples_ is not empty when its last element is read below.
  const std::size_t kept = std::max<std::uint32_t>(options.keptSamples, 1);
  std::vector<std::uint32_t> rtts;
  while (samples_.size() > kept) {
    const std::int64_t start = IntervalStart(samples_.front().atMs, interval);
    const auto end = std::find_if(samples_.begin(), samples_.end(), [&](const LatencySample& s) {
      return s.atMs >= start + interval;
    });
    if (end == samples_.end()) break;  // the interval goes on
    // With 600 to keep and 605 held, an oldest interval of 10 samples would leave 595, so it waits
    // until 600 or more come after it.
    if (static_cast<std::size_t>(samples_.end() - end) < kept) break;  // partly kept
    rtts.clear();
    std::uint32_t sent = 0, lost = 0;
    for (auto s = samples_.begin(); s != end; ++s) {
      ++sent;
      if (s->lost) {
        ++lost;
      } else {
        rtts.push_back(s->rttUs);
      }
    }
    LatencyBand band = SummarizeSamples(rtts);
    band.startMs = start;
    band.sent = sent;
    band.lost = lost;
    // Reserves for a full span at once: the default 24 hours in 5-minute intervals give 288 + 2
    // bands.
    if (bands_.empty()) bands_.reserve(static_cast<std::size_t>(options.spanMs / interval + 2));
    bands_.push_back(band);
    samples_.erase(samples_.begin(), end);
  }
  const std::int64_t newest = samples_.back().atMs;
  const auto old = std::find_if(bands_.begin(), bands_.end(), [&](const LatencyBand& b) {
    // A band goes only when its whole interval lies at or before the span's start; one that
    // reaches into the span stays.
    return b.startMs + interval > newest - options.spanMs;
  });
  bands_.erase(bands_.begin(), old);
}

std::size_t LatencyHistory::HeapBytes() const {
  return samples_.capacity() * sizeof(LatencySample) + bands_.capacity() * sizeof(LatencyBand);
}

std::vector<LatencyColumn> LatencyColumns(const LatencyHistory& history, std::int64_t fromMs,
                                          std::int64_t toMs, int columns,
                                          std::int64_t intervalMs) {
  std::vector<LatencyColumn> out(static_cast<std::size_t>(std::max(columns, 0)));
  if (out.empty() || toMs <= fromMs) return out;
  const std::int64_t span = toMs - fromMs;
  const auto columnOf = [&](std::int64_t atMs) {
    // Multiplying before dividing keeps the precision: in a span of 1000 with 4 columns, offset
    // 999 gives 3996 / 1000 = 3. Times inside the half-open span always land below the column
    // count.
    return static_cast<std::size_t>((atMs - fromMs) * columns / span);
  };
  // The samples, column by column (they are in time order).
  std::vector<std::uint32_t> rtts;
  // The value out.size() means that no column is open yet, so the first close does nothing.
  std::size_t current = out.size();
  const auto close = [&] {
    if (current == out.size()) return;
    LatencyColumn& column = out[current];
    const std::uint32_t sent = column.sent, lost = column.lost;
    column.spread = SummarizeSamples(rtts);
    column.sent = sent;
    column.lost = lost;
    rtts.clear();
  };
  for (const LatencySample& sample : history.Samples()) {
    if (sample.atMs < fromMs || sample.atMs >= toMs) continue;
    const std::size_t c = columnOf(sample.atMs);
    if (c != current) {
      close();
      current = c;
    }
    ++out[c].sent;
    if (sample.lost) {
      ++out[c].lost;
    } else {
      rtts.push_back(sample.rttUs);
    }
  }
  // The loop closes a column only when the next one begins, so the last is closed here.
  close();
  // The summaries fill the columns that have no samples.
  const std::int64_t interval = std::max<std::int64_t>(intervalMs, 1);
  for (const LatencyBand& band : history.Bands()) {
    const std::int64_t start = std::max(band.startMs, fromMs);
    const std::int64_t end = std::min(band.startMs + interval, toMs);
    if (start >= end) continue;
    // The end is exclusive; end - 1 keeps a band that stops exactly on a column's edge out of the
    // next column.
    const std::size_t first = columnOf(start), last = columnOf(end - 1);
    for (std::size_t c = first; c <= last && c < out.size(); ++c) {
      LatencyColumn& column = out[c];
      // This also skips a column that an earlier band has filled, so where several bands meet in
      // one column the oldest is shown.
      if (column.sent != 0) continue;
      column.summarized = true;
      column.spread = band;
      column.spread.startMs = 0;
      column.sent = band.sent;
      column.lost = band.lost;
    }
  }
  return out;
}

}  // namespace batchping
