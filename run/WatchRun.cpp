#include "run/WatchRun.h"

#include <exception>
#include <utility>

namespace batchping {

namespace {

// Thrown from the sweep's wait hook once a stop is asked for: the sweep
// ends at once instead of waiting out the requests in flight.
struct StopNow {};

}  // namespace

WatchRun::WatchRun(std::vector<IpAddress> addresses, std::vector<std::size_t> rows,
                   const SweepOptions& options, Clock clock, std::function<void()> onReady)
    : addresses_(std::move(addresses)),
      rows_(std::move(rows)),
      sweep_(options),
      clock_(std::move(clock)),
      onReady_(std::move(onReady)) {}

WatchRun::~WatchRun() { Join(); }

void WatchRun::Join() {
  RequestStop();
  if (thread_.joinable()) thread_.join();
}

void WatchRun::Start() { thread_ = std::thread([this] { Go(); }); }

void WatchRun::RequestStop() { sweep_.RequestStop(); }

WatchRun::Batch WatchRun::Take() {
  std::lock_guard lock(mutex_);
  Batch batch = std::move(pending_);
  pending_ = Batch{};
  pending_.rounds = batch.rounds;
  notified_ = false;
  return batch;
}

void WatchRun::Notify() {
  {
    std::lock_guard lock(mutex_);
    if (notified_ || (pending_.outcomes.empty() && !pending_.finished)) return;
    notified_ = true;
  }
  onReady_();
}

void WatchRun::Go() {
  std::size_t next = 0;
  const SweepSource source = [&](IpAddress& address) {
    if (next == addresses_.size()) {
      next = 0;  // the next round starts from the top
      return false;
    }
    if (next == 0) {
      std::lock_guard lock(mutex_);
      ++pending_.rounds;
    }
    address = addresses_[next++];
    return true;
  };
  const SweepSink sink = [&](const SweepResult& result) {
    const std::size_t row = rows_[result.index % rows_.size()];
    std::lock_guard lock(mutex_);
    pending_.outcomes.push_back({row, clock_(), result});
  };
  const SweepIdle beforeWait = [&] {
    if (sweep_.StopRequested()) throw StopNow{};
    Notify();
  };
  std::optional<std::string> failure;
  if (!addresses_.empty()) {
    try {
      sweep_.Run(source, sink, beforeWait);
    } catch (const StopNow&) {
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "Unknown error";
    }
  }
  {
    std::lock_guard lock(mutex_);
    pending_.finished = true;
    pending_.failure = std::move(failure);
  }
  Notify();
}

}  // namespace batchping
