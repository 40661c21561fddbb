// The prober's series, named and labelled as smokeping_prober's so that its
// dashboard and recording rules read them unchanged:
//
//   smokeping_requests_total             requests sent (or tried)
//   smokeping_response_duration_seconds  histogram of the answers' round trips
//   smokeping_response_ttl               the last answer's time-to-live
//   smokeping_response_duplicates_total  further echo replies to an answered request
//   smokeping_receive_errors_total       ICMP errors that came instead of an echo
//   smokeping_send_errors_total          requests the system refused to send
//
// each with the labels ip, host, source and tos, and a group's own labels.
// A request is counted with its outcome, once its answer came or its time
// ran out, so requests and responses always tell the loss of the same
// requests. Ours beside them: batchping_prober_late_responses_total (echo
// replies that came after their request's time-out), the name lookups that
// failed by host, and the configuration's reload status.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "echo/PingOutcome.h"
#include "sweep/Sweep.h"

namespace batchping {

// The counts of one target (one address of one host in one group). Its
// fields are guarded by the MetricStore's lock.
struct TargetCounts {
  std::uint64_t requests = 0;
  std::uint64_t responses = 0;
  std::uint64_t duplicates = 0;
  std::uint64_t late = 0;
  std::uint64_t sendErrors = 0;
  std::uint64_t receiveErrors = 0;
  double sumSeconds = 0;
  int ttl = -1;  // none yet
  std::vector<std::uint64_t> buckets;  // per bound, then +Inf; not cumulative
};

class TargetSeries {
 public:
  TargetSeries(std::string labels, std::size_t bounds) : labels_(std::move(labels)) {
    counts_.buckets.assign(bounds + 1, 0);
  }
  // The label pairs, comma-separated, as written inside the braces.
  const std::string& Labels() const { return labels_; }

 private:
  friend class MetricStore;
  const std::string labels_;
  TargetCounts counts_;
};

// The labels of a target's series.
std::string TargetLabels(const std::string& ip, const std::string& host,
                         const std::string& source, int tos,
                         const std::vector<std::pair<std::string, std::string>>& extra);

class MetricStore {
 public:
  // bounds: the histogram's upper bounds in seconds, rising.
  explicit MetricStore(std::vector<double> bounds, std::string version);

  // The series with these labels: the one kept, or a new one.
  std::shared_ptr<TargetSeries> Series(const std::string& labels);
  // Forgets the series not in keep (a reload dropped their targets).
  void Retain(const std::vector<std::shared_ptr<TargetSeries>>& keep);

  // An outcome of the sweep, and a duplicate or late echo reply.
  void Record(TargetSeries& series, const PingOutcome& outcome);
  void RecordExtra(TargetSeries& series, const SweepExtraEcho& echo);
  void CountLookupFailure(const std::string& host);
  void SetReloadResult(bool success, double unixSeconds);

  // Every family in the text format, handed to spill in pieces (of about
  // ExpositionWriter::kSpillBytes) from counts copied at one instant.
  void Exposition(const std::function<void(std::string_view)>& spill) const;
  std::string Exposition() const;
  // A copy of a series' counts.
  TargetCounts Counts(const TargetSeries& series) const;
  std::size_t SeriesCount() const;

 private:
  const std::vector<double> bounds_;
  std::vector<std::uint32_t> boundsUs_;  // the same, in microseconds (rounded down)
  std::vector<std::string> le_;          // le="..." of each bound, then +Inf
  const std::string version_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<TargetSeries>> series_;  // by labels
  std::map<std::string, std::uint64_t> lookupFailures_;          // by host
  bool reloadSuccess_ = true;
  double reloadSeconds_ = 0;
};

}  // namespace batchping
