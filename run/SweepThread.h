// A sweep on a thread of its own, for a front end with an event loop: what
// the sweep gives is gathered and handed over in batches; the front end is
// told (onReady, on the sweep's thread) when there is something to take,
// once until it takes it. A stop ends the sweep at once, without waiting out
// the requests in flight: what the sweep still gives after it is not handed
// over (onStopped tells the front end instead).
#pragma once

#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sweep/Sweep.h"

namespace batchping {

// The address of an entry of the window's address list: an IPv4 address
// text as it is, anything else looked up (a failed lookup raises).
IpAddress AddressOfEntry(const std::string& entry);

template <class Item>
class SweepThread {
 public:
  struct Batch {
    std::vector<Item> items;
    bool finished = false;
    // The message of a failure that ended the sweep (the socket refused).
    std::optional<std::string> failure;
  };

  SweepThread(const SweepOptions& options, std::function<void()> onReady)
      : sweep_(EndingAtOnce(options)), onReady_(std::move(onReady)) {}
  ~SweepThread() { Join(); }
  SweepThread(const SweepThread&) = delete;
  SweepThread& operator=(const SweepThread&) = delete;

  // Runs the sweep over source into sink (which hands items over with
  // Hand); onStopped is called on the thread when a stop ended it, in place
  // of the outcomes the sweep delivers after the stop.
  void Start(SweepSource source, SweepSink sink, std::function<void()> onStopped = {}) {
    thread_ = std::thread([this, source = std::move(source), sink = std::move(sink),
                           onStopped = std::move(onStopped)] { Go(source, sink, onStopped); });
  }
  // Safe from any thread.
  void RequestStop() { sweep_.RequestStop(); }
  // Stops the sweep and waits for its thread; what it gave is still to take.
  void Join() {
    RequestStop();
    if (thread_.joinable()) thread_.join();
  }
  // On the sweep's thread.
  void Hand(Item item) {
    std::lock_guard lock(mutex_);
    pending_.items.push_back(std::move(item));
  }
  Batch Take() {
    std::lock_guard lock(mutex_);
    Batch batch = std::move(pending_);
    pending_ = Batch{};
    notified_ = false;
    return batch;
  }

 private:
  static SweepOptions EndingAtOnce(SweepOptions options) {
    options.drainOnStop = false;
    return options;
  }

  void Notify() {
    {
      std::lock_guard lock(mutex_);
      if (notified_ || (pending_.items.empty() && !pending_.finished)) return;
      notified_ = true;
    }
    onReady_();
  }

  void Go(const SweepSource& source, const SweepSink& sink,
          const std::function<void()>& onStopped) {
    // After a stop the sweep ends its requests in flight as unanswered:
    // those outcomes were never measured, so none reaches the sink.
    const SweepSink untilStopped = [this, &sink](const SweepResult& result) {
      if (!sweep_.StopRequested()) sink(result);
    };
    const SweepIdle beforeWait = [this] { Notify(); };
    std::optional<std::string> failure;
    try {
      sweep_.Run(source, untilStopped, beforeWait);
      if (sweep_.StopRequested() && onStopped) onStopped();
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "Unknown error";
    }
    {
      std::lock_guard lock(mutex_);
      pending_.finished = true;
      pending_.failure = std::move(failure);
    }
    Notify();
  }

  Sweep sweep_;
  std::function<void()> onReady_;
  std::thread thread_;
  std::mutex mutex_;
  Batch pending_;          // guarded by mutex_
  bool notified_ = false;  // guarded by mutex_
};

}  // namespace batchping
