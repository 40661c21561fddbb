// The window's fast mode: the address list pinged through the sweep engine
// on a thread of its own, its result lines handed over in batches, in list
// order, each as soon as every earlier address has one.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "run/ResultFormat.h"
#include "run/SweepThread.h"
#include "sweep/Sweep.h"

namespace batchping {

// Requests per second of a sweep unless asked otherwise: about 0.6 Mbit/s of
// requests, unnoticeable on an office network, yet a /24 in a quarter of a
// second.
inline constexpr std::uint32_t kDefaultSweepRate = 1000;

// The line of an address whose request was out when the run was stopped.
std::string StoppedLine(const std::string& listed);

struct FastLine {
  std::string text;  // the result line, as the sequential run writes it
  ListedOutcome result;
};

class FastRun {
 public:
  // What the run has to hand over since the last Take.
  struct Batch {
    std::vector<FastLine> lines;
    bool finished = false;
    // The message of a failure that ended the run (the socket refused).
    std::optional<std::string> failure;
  };

  // entries: the address list (IPv4 address texts); a text that is not one
  // is looked up here, and a failed lookup raises before anything is sent.
  // onReady is called on the run's thread when lines or the end are ready
  // and the previous call has been answered by a Take.
  FastRun(const std::vector<std::string>& entries, const SweepOptions& options,
          std::function<void()> onReady);
  // Stops the run and waits for its thread.
  ~FastRun();
  FastRun(const FastRun&) = delete;
  FastRun& operator=(const FastRun&) = delete;

  void Start();
  // No new requests; the run ends at once, the requests in flight marked as
  // stopped. Safe from any thread.
  void RequestStop();
  // Stops the run and waits for its end: the next Take has every line left
  // and the end.
  void Stop();
  Batch Take();

 private:
  std::vector<std::string> entries_;
  std::vector<IpAddress> addresses_;
  std::vector<std::int64_t> sentUs_;  // when each entry's request left (Unix µs)
  std::size_t sent_ = 0, delivered_ = 0;  // on the sweep's thread
  SweepThread<FastLine> thread_;
};

}  // namespace batchping
