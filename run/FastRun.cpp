#include "run/FastRun.h"

#include <exception>
#include <optional>
#include <utility>

#include "platform/IdStack.h"
#include "run/ResultLine.h"

namespace batchping {

namespace {

// Thrown from the sweep's wait hook once a stop is asked for: the sweep
// ends at once instead of waiting out the requests in flight.
struct StopNow {};

}  // namespace

std::string StoppedLine(const std::string& listed) { return listed + "  已停止  "; }

FastRun::FastRun(const std::vector<std::string>& entries, const SweepOptions& options,
                 std::function<void()> onReady)
    : entries_(entries), sweep_(options), onReady_(std::move(onReady)) {
  addresses_.reserve(entries_.size());
  for (const std::string& entry : entries_) {
    std::optional<IpAddress> address = IpAddress::ParseV4(entry);
    if (!address) address = IpAddress::ParseV4(TIdStack::LookupHost(entry));
    addresses_.push_back(address.value_or(IpAddress()));
  }
}

FastRun::~FastRun() {
  RequestStop();
  if (thread_.joinable()) thread_.join();
}

void FastRun::Start() { thread_ = std::thread([this] { Go(); }); }

void FastRun::RequestStop() { sweep_.RequestStop(); }

FastRun::Batch FastRun::Take() {
  std::lock_guard lock(mutex_);
  Batch batch = std::move(pending_);
  pending_ = Batch{};
  notified_ = false;
  return batch;
}

void FastRun::Hand(FastLine line) {
  std::lock_guard lock(mutex_);
  pending_.lines.push_back(std::move(line));
}

void FastRun::Notify() {
  {
    std::lock_guard lock(mutex_);
    if (notified_ || (pending_.lines.empty() && !pending_.finished)) return;
    notified_ = true;
  }
  onReady_();
}

void FastRun::Go() {
  std::size_t sent = 0, delivered = 0;
  const SweepSource source = [&](IpAddress& address) {
    if (sent == addresses_.size()) return false;
    address = addresses_[sent++];
    return true;
  };
  const SweepSink sink = [&](const SweepResult& result) {
    const std::string& listed = entries_[delivered++];
    Hand({FormatResultLine(ReplyStatusOf(result), listed), {listed, result}});
  };
  const SweepIdle beforeWait = [&] {
    if (sweep_.StopRequested()) throw StopNow{};
    Notify();
  };
  std::optional<std::string> failure;
  try {
    sweep_.Run(source, sink, beforeWait);
  } catch (const StopNow&) {
    for (; delivered < sent; ++delivered) {
      Hand({StoppedLine(entries_[delivered]), StoppedResult(entries_[delivered])});
    }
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

}  // namespace batchping
