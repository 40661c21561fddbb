/*
 * Holds the counts of each target and writes them out as Prometheus text. Series finds or creates
 * an entry by its label text and hands out a shared pointer, which callers then pass to Record and
 * RecordExtra. One mutex guards the map and the counts in all entries. Exposition copies the
 * numbers under that mutex and does its formatting after releasing it, so a slow scrape does not
 * hold up recording.
 */
#include "prober/TargetMetrics.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "prober/Exposition.h"

namespace batchping {

// The result is the key under which MetricStore::Series finds a target, so a change in order or
// spelling starts a new series from zero. The names in extra must differ from the four written
// here; CheckGroup sees to that for a group's labels.
std::string TargetLabels(const std::string& ip, const std::string& host,
                         const std::string& source, int tos,
                         const std::vector<std::pair<std::string, std::string>>& extra) {
  std::string labels = LabelPair("host", host) + ',' + LabelPair("ip", ip) + ',' +
                       LabelPair("source", source) + ',' +
                       LabelPair("tos", std::to_string(tos));
  for (const auto& [name, value] : extra) labels += ',' + LabelPair(name, value);
  return labels;
}

MetricStore::MetricStore(std::vector<double> bounds, std::string version)
    : bounds_(std::move(bounds)), version_(std::move(version)) {
  for (const double bound : bounds_) {
    // Round trips are whole microseconds, so rounding a bound down changes no comparison: with a
    // bound of 1.5 us, kept as 1, a trip of 1 is inside and a trip of 2 is outside, just as
    // before.
    const double us = std::floor(bound * 1e6);
    // Bounds past about 4295 s don't fit 32 bits, and converting such a double would be undefined,
    // so they are held at the largest value.
    boundsUs_.push_back(us >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(us));
    le_.push_back(LabelPair("le", FormatNumber(bound)));
  }
  // Makes le_ one longer than bounds_, the same length as a series' buckets. Exposition relies on
  // this for its stride.
  le_.push_back(LabelPair("le", "+Inf"));
}

std::shared_ptr<TargetSeries> MetricStore::Series(const std::string& labels) {
  const std::lock_guard lock(mutex_);
  // A new key gets a null pointer, filled on the next line under the same lock, so no other thread
  // sees it empty. Known labels return the old series, which lets its counters run on across a
  // reload.
  std::shared_ptr<TargetSeries>& series = series_[labels];
  if (!series) series = std::make_shared<TargetSeries>(labels, bounds_.size());
  return series;
}

void MetricStore::Retain(const std::vector<std::shared_ptr<TargetSeries>>& keep) {
  // Series are matched by pointer, not by labels, and the set is built before the lock is taken to
  // keep the locked part short.
  const std::unordered_set<const TargetSeries*> kept = [&] {
    std::unordered_set<const TargetSeries*> set;
    for (const auto& series : keep) set.insert(series.get());
    return set;
  }();
  const std::lock_guard lock(mutex_);
  // A dropped series stays alive while someone still holds its pointer, but what is recorded to it
  // is no longer shown. Asking for the same labels later starts at zero.
  std::erase_if(series_, [&](const auto& entry) { return !kept.contains(entry.second.get()); });
}

void MetricStore::Record(TargetSeries& series, const PingOutcome& outcome) {
  const std::lock_guard lock(mutex_);
  TargetCounts& c = series.counts_;
  // Counted here whatever the outcome, so each request must be recorded exactly once.
  ++c.requests;
  switch (outcome.outcome) {
    case roEcho: {
      ++c.responses;
      // A round trip equal to a bound lies in that bound's bucket.
      const auto bucket = static_cast<std::size_t>(
          std::lower_bound(boundsUs_.begin(), boundsUs_.end(), outcome.roundTripUs) -
          boundsUs_.begin());
      // With bounds of 50, 100 and 200 us, a trip of 70 goes to index 1. A trip of 201 finds no
      // bound and goes to index 3, the extra +Inf slot.
      ++c.buckets[bucket];
      c.sumSeconds += outcome.roundTripUs / 1e6;
      // An outcome with ttl 0 leaves the last value standing.
      if (outcome.ttl != 0) c.ttl = outcome.ttl;
      break;
    }
    case roTimedOut:
      // A time-out shows as a request without a response, which is how loss is worked out.
      break;
    case roError:
      // A send the system refused carries no ICMP type; an answer of
      // another type does.
      if (outcome.icmpType == 0 && outcome.errorCode > 0) {
        ++c.sendErrors;
      } else {
        ++c.receiveErrors;
      }
      break;
    default:  // unreachable, time exceeded: an ICMP error came back
      ++c.receiveErrors;
      break;
  }
}

void MetricStore::RecordExtra(TargetSeries& series, const SweepExtraEcho& echo) {
  const std::lock_guard lock(mutex_);
  // Neither kind touches requests or responses, so a late reply does not undo the loss already
  // counted.
  ++(echo.duplicate ? series.counts_.duplicates : series.counts_.late);
}

void MetricStore::CountLookupFailure(const std::string& host) {
  const std::lock_guard lock(mutex_);
  // A host appears in the output from its first failure on, and Retain does not remove it.
  ++lookupFailures_[host];
}

void MetricStore::SetReloadResult(bool success, double unixSeconds) {
  const std::lock_guard lock(mutex_);
  reloadSuccess_ = success;
  // A failed reload keeps the time of the last good one; unixSeconds is ignored then.
  if (success) reloadSeconds_ = unixSeconds;
}

TargetCounts MetricStore::Counts(const TargetSeries& series) const {
  const std::lock_guard lock(mutex_);
  return series.counts_;
}

std::size_t MetricStore::SeriesCount() const {
  const std::lock_guard lock(mutex_);
  return series_.size();
}

std::string MetricStore::Exposition() const {
  std::string text;
  Exposition([&](std::string_view piece) { text += piece; });
  return text;
}

void MetricStore::Exposition(const std::function<void(std::string_view)>& spill) const {
  // The counts of every series copied under the lock into one flat array
  // (kFields words and the buckets per series), written out after it.
  enum Field { kRequests, kResponses, kDuplicates, kLate, kSendErrors, kReceiveErrors, kTtl,
               kFields };
  // With the 20 default bounds that is 7 + 21 = 28 words per series.
  const std::size_t stride = kFields + le_.size();
  std::vector<std::shared_ptr<TargetSeries>> series;
  std::vector<std::uint64_t> counts;
  std::vector<double> sums;
  std::map<std::string, std::uint64_t> lookupFailures;
  bool reloadSuccess;
  double reloadSeconds;
  {
    const std::lock_guard lock(mutex_);
    series.reserve(series_.size());
    counts.reserve(series_.size() * stride);
    sums.reserve(series_.size());
    for (const auto& [labels, one] : series_) {
      const TargetCounts& c = one->counts_;
      // The shared pointer keeps the labels alive if Retain drops the series while the text is
      // written. Labels never change, so they can be read without the lock.
      series.push_back(one);
      // The values must stand in the order of Field. A ttl of -1 wraps to a huge unsigned number
      // here and becomes -1 again when cast back to int below.
      counts.insert(counts.end(), {c.requests, c.responses, c.duplicates, c.late, c.sendErrors,
                                   c.receiveErrors, static_cast<std::uint64_t>(c.ttl)});
      counts.insert(counts.end(), c.buckets.begin(), c.buckets.end());
      sums.push_back(c.sumSeconds);
    }
    lookupFailures = lookupFailures_;
    reloadSuccess = reloadSuccess_;
    reloadSeconds = reloadSeconds_;
  }
  // For example, with a stride of 28, kLate (3) of series 2 is at 2 * 28 + 3 = 59.
  const auto at = [&](std::size_t i, std::size_t field) { return counts[i * stride + field]; };

  std::string text;
  text.reserve(ExpositionWriter::kSpillBytes + 4096);
  ExpositionWriter w(text, spill);
  w.Family("smokeping_prober_build_info", "gauge",
           "A metric with a constant '1' value labeled by version of the prober.");
  w.Sample("smokeping_prober_build_info",
           LabelPair("program", "batchping-prober") + ',' + LabelPair("version", version_),
           std::uint64_t{1});

  // The text format wants all samples of one family together, so each family makes its own pass
  // over the series.
  const auto counter = [&](const char* name, const char* help, Field field) {
    w.Family(name, "counter", help);
    for (std::size_t i = 0; i < series.size(); ++i) {
      w.Sample(name, series[i]->Labels(), at(i, field));
    }
  };
  counter("smokeping_requests_total", "Number of ping requests sent.", kRequests);

  w.Family("smokeping_response_duration_seconds", "histogram",
           "A histogram of latencies for ping responses.");
  for (std::size_t i = 0; i < series.size(); ++i) {
    const std::string& labels = series[i]->Labels();
    std::uint64_t cumulative = 0;
    for (std::size_t b = 0; b < le_.size(); ++b) {
      // Stored buckets are separate counts, while Prometheus expects each to include those below
      // it: 2, 0, 3 is written as 2, 2, 5. The +Inf line equals the _count line, because Record
      // fills one bucket per response.
      cumulative += at(i, kFields + b);
      w.Sample("smokeping_response_duration_seconds_bucket", labels, cumulative, le_[b]);
    }
    w.Sample("smokeping_response_duration_seconds_sum", labels, sums[i]);
    w.Sample("smokeping_response_duration_seconds_count", labels, at(i, kResponses));
  }

  w.Family("smokeping_response_ttl", "gauge", "The last response Time To Live (TTL).");
  for (std::size_t i = 0; i < series.size(); ++i) {
    const auto ttl = static_cast<int>(at(i, kTtl));
    // -1 means no reply yet; no sample is written rather than a false value.
    if (ttl >= 0) {
      w.Sample("smokeping_response_ttl", series[i]->Labels(), static_cast<std::uint64_t>(ttl));
    }
  }
  counter("smokeping_response_duplicates_total", "The number of duplicated response packets.",
          kDuplicates);
  counter("smokeping_receive_errors_total",
          "The number of ICMP errors received instead of an echo reply.", kReceiveErrors);
  counter("smokeping_send_errors_total", "The number of errors when sending ping requests.",
          kSendErrors);
  counter("batchping_prober_late_responses_total",
          "Echo replies that came after their request's time-out.", kLate);

  w.Family("batchping_prober_lookup_failures_total", "counter",
           "Name lookups of a host that failed.");
  for (const auto& [host, count] : lookupFailures) {
    w.Sample("batchping_prober_lookup_failures_total", LabelPair("host", host), count);
  }
  w.Family("batchping_prober_config_last_reload_successful", "gauge",
           "Whether the last configuration reload succeeded.");
  w.Sample("batchping_prober_config_last_reload_successful", "",
           std::uint64_t{reloadSuccess ? 1u : 0u});
  w.Family("batchping_prober_config_last_reload_success_timestamp_seconds", "gauge",
           "When the configuration was last loaded successfully.");
  w.Sample("batchping_prober_config_last_reload_success_timestamp_seconds", "", reloadSeconds);
  w.Flush();
}

}  // namespace batchping
