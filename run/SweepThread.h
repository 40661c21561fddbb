// A sweep on a thread of its own, for a front end with an event loop: what
// the sweep gives is gathered and handed over in batches; the front end is
// told (onReady, on the sweep's thread) when there is something to take,
// once until it takes it. A stop ends the sweep at once, without waiting out
// the requests in flight.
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
      : sweep_(options), onReady_(std::move(onReady)) {}
  ~SweepThread() { Join(); }
  SweepThread(const SweepThread&) = delete;
  SweepThread& operator=(const SweepThread&) = delete;

  // Runs the sweep over source into sink (which hands items over with
  // Hand); onStopped is called on the thread when a stop ended it.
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
  // Thrown from the sweep's wait hook once a stop is asked for: the sweep
  // ends at once instead of waiting out the requests in flight.
  struct StopNow {};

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
    const SweepIdle beforeWait = [this] {
      if (sweep_.StopRequested()) throw StopNow{};
      Notify();
    };
    std::optional<std::string> failure;
    try {
      sweep_.Run(source, sink, beforeWait);
    } catch (const StopNow&) {
      if (onStopped) onStopped();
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
