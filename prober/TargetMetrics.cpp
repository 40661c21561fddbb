#include "prober/TargetMetrics.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "prober/Exposition.h"

namespace batchping {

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
    const double us = std::floor(bound * 1e6);
    boundsUs_.push_back(us >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(us));
    le_.push_back(LabelPair("le", FormatNumber(bound)));
  }
  le_.push_back(LabelPair("le", "+Inf"));
}

std::shared_ptr<TargetSeries> MetricStore::Series(const std::string& labels) {
  const std::lock_guard lock(mutex_);
  std::shared_ptr<TargetSeries>& series = series_[labels];
  if (!series) series = std::make_shared<TargetSeries>(labels, bounds_.size());
  return series;
}

void MetricStore::Retain(const std::vector<std::shared_ptr<TargetSeries>>& keep) {
  const std::unordered_set<const TargetSeries*> kept = [&] {
    std::unordered_set<const TargetSeries*> set;
    for (const auto& series : keep) set.insert(series.get());
    return set;
  }();
  const std::lock_guard lock(mutex_);
  std::erase_if(series_, [&](const auto& entry) { return !kept.contains(entry.second.get()); });
}

void MetricStore::Record(TargetSeries& series, const PingOutcome& outcome) {
  const std::lock_guard lock(mutex_);
  TargetCounts& c = series.counts_;
  ++c.requests;
  switch (outcome.outcome) {
    case roEcho: {
      ++c.responses;
      // A round trip equal to a bound lies in that bound's bucket.
      const auto bucket = static_cast<std::size_t>(
          std::lower_bound(boundsUs_.begin(), boundsUs_.end(), outcome.roundTripUs) -
          boundsUs_.begin());
      ++c.buckets[bucket];
      c.sumSeconds += outcome.roundTripUs / 1e6;
      if (outcome.ttl != 0) c.ttl = outcome.ttl;
      break;
    }
    case roTimedOut:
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
  ++(echo.duplicate ? series.counts_.duplicates : series.counts_.late);
}

void MetricStore::CountLookupFailure(const std::string& host) {
  const std::lock_guard lock(mutex_);
  ++lookupFailures_[host];
}

void MetricStore::SetReloadResult(bool success, double unixSeconds) {
  const std::lock_guard lock(mutex_);
  reloadSuccess_ = success;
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
  // A copy of the counts under the lock, written out after it.
  std::vector<std::pair<std::shared_ptr<TargetSeries>, TargetCounts>> snapshot;
  std::map<std::string, std::uint64_t> lookupFailures;
  bool reloadSuccess;
  double reloadSeconds;
  {
    const std::lock_guard lock(mutex_);
    snapshot.reserve(series_.size());
    for (const auto& [labels, series] : series_) snapshot.emplace_back(series, series->counts_);
    lookupFailures = lookupFailures_;
    reloadSuccess = reloadSuccess_;
    reloadSeconds = reloadSeconds_;
  }

  std::string text;
  text.reserve(snapshot.size() * (le_.size() + 8) * 120 + 4096);
  ExpositionWriter w(text);
  w.Family("smokeping_prober_build_info", "gauge",
           "A metric with a constant '1' value labeled by version of the prober.");
  w.Sample("smokeping_prober_build_info",
           LabelPair("program", "batchping-prober") + ',' + LabelPair("version", version_),
           std::uint64_t{1});

  const auto counter = [&](const char* name, const char* help, auto field) {
    w.Family(name, "counter", help);
    for (const auto& [series, counts] : snapshot) w.Sample(name, series->Labels(), counts.*field);
  };
  counter("smokeping_requests_total", "Number of ping requests sent.",
          &TargetCounts::requests);

  constexpr const char* kHistogram = "smokeping_response_duration_seconds";
  w.Family(kHistogram, "histogram", "A histogram of latencies for ping responses.");
  for (const auto& [series, counts] : snapshot) {
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i < le_.size(); ++i) {
      cumulative += counts.buckets[i];
      w.Sample("smokeping_response_duration_seconds_bucket", series->Labels(), cumulative,
               le_[i]);
    }
    w.Sample("smokeping_response_duration_seconds_sum", series->Labels(), counts.sumSeconds);
    w.Sample("smokeping_response_duration_seconds_count", series->Labels(), counts.responses);
  }

  w.Family("smokeping_response_ttl", "gauge", "The last response Time To Live (TTL).");
  for (const auto& [series, counts] : snapshot) {
    if (counts.ttl >= 0) {
      w.Sample("smokeping_response_ttl", series->Labels(), static_cast<std::uint64_t>(counts.ttl));
    }
  }
  counter("smokeping_response_duplicates_total", "The number of duplicated response packets.",
          &TargetCounts::duplicates);
  counter("smokeping_receive_errors_total",
          "The number of ICMP errors received instead of an echo reply.",
          &TargetCounts::receiveErrors);
  counter("smokeping_send_errors_total", "The number of errors when sending ping requests.",
          &TargetCounts::sendErrors);
  counter("batchping_prober_late_responses_total",
          "Echo replies that came after their request's time-out.", &TargetCounts::late);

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
  return text;
}

}  // namespace batchping
