// The watch's pinging: addresses pinged through the sweep engine on a thread
// of its own, round after round a period apart (or a given number of
// rounds), each outcome handed over with its row and the time it came.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "run/SweepThread.h"

namespace batchping {

struct WatchOutcome {
  std::size_t row = 0;
  std::int64_t atMs = 0;  // on the run's clock
  PingOutcome outcome;
};

class WatchRun {
 public:
  using Batch = SweepThread<WatchOutcome>::Batch;
  // Milliseconds since some fixed start.
  using Clock = std::function<std::int64_t()>;

  // Pings addresses[i] for row rows[i] (one row each). onReady is called on
  // the run's thread when outcomes or the end are ready and the previous
  // call has been answered by a Take.
  WatchRun(std::vector<IpAddress> addresses, std::vector<std::size_t> rows,
           const SweepOptions& options, Clock clock, std::function<void()> onReady);
  ~WatchRun();
  WatchRun(const WatchRun&) = delete;
  WatchRun& operator=(const WatchRun&) = delete;

  void Start();
  // No new requests; the run ends at once, the requests in flight dropped.
  // Safe from any thread.
  void RequestStop();
  // Stops the run and waits for its end; what it got is still to Take.
  void Join();
  Batch Take();
  // Rounds begun so far.
  std::uint32_t Rounds() const { return rounds_; }

 private:
  std::vector<IpAddress> addresses_;
  std::vector<std::size_t> rows_;
  Clock clock_;
  std::size_t next_ = 0;  // on the run's thread
  std::atomic<std::uint32_t> rounds_{0};
  SweepThread<WatchOutcome> thread_;
};

}  // namespace batchping
