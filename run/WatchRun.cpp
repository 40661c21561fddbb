/*
 * Feeds a fixed address list to the sweep thread over and over and pairs each outcome with its
 * row. Both lambdas hold this, so the run must outlive its thread; the destructor joins for that
 * reason.
 */
#include "run/WatchRun.h"

#include <utility>

namespace batchping {

WatchRun::WatchRun(std::vector<IpAddress> addresses, std::vector<std::size_t> rows,
                   const SweepOptions& options, Clock clock, std::function<void()> onReady)
    : addresses_(std::move(addresses)),
      rows_(std::move(rows)),
      clock_(std::move(clock)),
      thread_(options, std::move(onReady)) {}

WatchRun::~WatchRun() { Join(); }

void WatchRun::Start() {
  const SweepSource source = [this](IpAddress& address) {
    if (next_ == addresses_.size()) {
      next_ = 0;  // the next round starts from the top
      return false;
    }
    if (next_ == 0) ++rounds_;
    address = addresses_[next_++];
    return true;
  };
  const SweepSink sink = [this](const SweepResult& result) {
    // The modulo folds an index that runs on across rounds: with 3 addresses, 7 means rows_[1].
    thread_.Hand({rows_[result.index % rows_.size()], clock_(), result});
  };
  thread_.Start(source, sink);
}

void WatchRun::RequestStop() { thread_.RequestStop(); }
void WatchRun::Join() { thread_.Join(); }
WatchRun::Batch WatchRun::Take() { return thread_.Take(); }

}  // namespace batchping
