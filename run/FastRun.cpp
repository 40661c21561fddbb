/*
 * Feeds a list of addresses to a SweepThread and turns its results into text lines with their
 * records. The constructor resolves each entry up front, and Start passes the callbacks for
 * sending, receiving and stopping. Two counters, sent_ and delivered_, tie a result to its entry,
 * so results must arrive in the order of sending.
 */
#include "run/FastRun.h"

#include <chrono>
#include <utility>

#include "platform/IdStack.h"
#include "run/ResultLine.h"

namespace batchping {

// Tries the text as IPv4 first and looks it up only when that fails; a lookup result that does not
// parse gives a default IpAddress.
IpAddress AddressOfEntry(const std::string& entry) {
  std::optional<IpAddress> address = IpAddress::ParseV4(entry);
  if (!address) address = IpAddress::ParseV4(TIdStack::LookupHost(entry));
  return address.value_or(IpAddress());
}

namespace {

// When a request leaves, for the records' time: microseconds since the Unix
// epoch, as batchping-cli stamps its own.
std::int64_t NowUnixUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::string StoppedLine(const std::string& listed) { return listed + "  已停止  "; }

FastRun::FastRun(const std::vector<std::string>& entries, const SweepOptions& options,
                 std::function<void()> onReady)
    : entries_(entries), thread_(options, std::move(onReady)) {
  addresses_.reserve(entries_.size());
  sentUs_.resize(entries_.size());
  for (const std::string& entry : entries_) addresses_.push_back(AddressOfEntry(entry));
}

// The callbacks use this object's members, so the thread must end before they are destroyed.
FastRun::~FastRun() { thread_.Join(); }

void FastRun::Start() {
  const SweepSource source = [this](IpAddress& address) {
    if (sent_ == addresses_.size()) return false;
    sentUs_[sent_] = NowUnixUs();
    address = addresses_[sent_++];
    return true;
  };
  const SweepSink sink = [this](const SweepResult& result) {
    const std::int64_t sentUs = sentUs_[delivered_];
    const std::string& listed = entries_[delivered_++];
    thread_.Hand(
        {FormatResultLine(ReplyStatusOf(result), listed), {listed, result, {}, sentUs}});
  };
  // The requests in flight at a stop get their lines, marked as stopped.
  const auto onStopped = [this] {
    // With 10 sent and 7 delivered, entries 7, 8 and 9 get a stopped line.
    for (; delivered_ < sent_; ++delivered_) {
      thread_.Hand({StoppedLine(entries_[delivered_]), StoppedResult(entries_[delivered_])});
    }
  };
  thread_.Start(source, sink, onStopped);
}

void FastRun::RequestStop() { thread_.RequestStop(); }
void FastRun::Stop() { thread_.Join(); }

FastRun::Batch FastRun::Take() {
  auto taken = thread_.Take();
  return {std::move(taken.items), taken.finished, std::move(taken.failure)};
}

}  // namespace batchping
