// How closely a sweep keeps the rate it is given: requests in any whole
// second (the fewest and the most over every one-second window between the
// first and the last send) over a run of several seconds at 100, 1,000 and
// 100,000 per second. The transport keeps no socket: it notes when each
// request would have left and waits as the ICMP socket does (ppoll for the
// time asked), so nothing reaches any network and only the sweep's own
// pacing is measured: on the beat, as over a socket that stamps its answers
// (Linux), and slot by slot, as over one that does not; and on two sender
// threads, which share the rate (the sends of both counted together).
//
//   bench_rate [SECONDS]      (default 5; every rate runs that long)
#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/System.h"
#include "sweep/Sweep.h"

namespace {

using namespace batchping;

class PacedTransport : public SweepTransport {
 public:
  PacedTransport(std::vector<std::uint64_t>& sends, bool stamped)
      : sends_(sends), stamped_(stamped) {}
  SendReport Send(std::span<const OutgoingDatagram> requests) override {
    const std::uint64_t now = MonotonicNs();
    for (std::size_t i = 0; i < requests.size(); ++i) sends_.push_back(now);
    return {requests.size(), {}};
  }
  std::size_t Receive(IpFamily, std::span<IncomingDatagram>, SocketError& error) override {
    error = {};
    return 0;
  }
  SocketReadiness Wait(bool, std::uint64_t timeoutNs, Waker*) override {
    const timespec timeout{static_cast<time_t>(timeoutNs / 1'000'000'000u),
                           static_cast<long>(timeoutNs % 1'000'000'000u)};
    ::ppoll(nullptr, 0, &timeout, nullptr);
    return {};
  }
  bool StampsArrivals() const override { return stamped_; }
  SocketReadiness Doze(bool wantWritable, std::uint64_t timeoutNs,
                       Waker* waker) override {
    return Wait(wantWritable, timeoutNs, waker);
  }
  std::uint64_t KernelDrops() const override { return 0; }
  // As a root process's socket gets.
  int ReceiveBufferBytes() const override { return 16 << 20; }

 private:
  std::vector<std::uint64_t>& sends_;
  bool stamped_;
};

// The fewest and the most sends in any window [t, t + 1 s) within the run.
std::pair<std::size_t, std::size_t> WholeSeconds(
    const std::vector<std::uint64_t>& sends) {
  constexpr std::uint64_t kSecond = 1'000'000'000u;
  std::size_t fewest = sends.size(), most = 0;
  // The most start at a send; the fewest start just after one.
  for (std::size_t i = 0, j = 0, k = 0; i < sends.size(); ++i) {
    if (sends[i] + kSecond > sends.back()) break;
    while (j < sends.size() && sends[j] < sends[i] + kSecond) ++j;
    while (k < sends.size() && sends[k] <= sends[i] + kSecond) ++k;
    most = std::max(most, j - i);
    std::size_t after = i;
    while (after < sends.size() && sends[after] == sends[i]) ++after;
    fewest = std::min(fewest, k - after);
  }
  return {fewest, most};
}

// Runs a sweep at rate for the given seconds and prints its line.
void Measure(bool stamped, std::uint32_t rate, long seconds, unsigned threads = 1) {
  // Each thread notes its own sends; together, in time order, after the run.
  std::vector<std::vector<std::uint64_t>> sendsOf(threads);
  for (auto& own : sendsOf) {
    own.reserve(static_cast<std::size_t>(rate) * static_cast<std::size_t>(seconds) + 1);
  }
  SweepOptions options;
  options.rate = rate;
  options.timeoutMs = -1;  // no wait for answers: only the pacing counts
  options.threads = threads;
  Sweep sweep(options, [&](unsigned t) -> std::unique_ptr<SweepTransport> {
    return std::make_unique<PacedTransport>(sendsOf[t], stamped);
  });
  std::uint64_t left =
      static_cast<std::uint64_t>(rate) * static_cast<std::uint64_t>(seconds);
  sweep.Run(
      [&](IpAddress& address) {
        if (left == 0) return false;
        --left;
        address = IpAddress::FromV4({198, 18, 0, 1});
        return true;
      },
      [](const SweepResult&) {});
  std::vector<std::uint64_t> sends;
  for (const auto& own : sendsOf) sends.insert(sends.end(), own.begin(), own.end());
  std::sort(sends.begin(), sends.end());

  const std::uint64_t spanNs = sends.back() - sends.front();
  const auto [fewest, most] = WholeSeconds(sends);
  std::printf("%9u %8s %7u %9zu %10.1f%% %10.1f%% %9.0f\n", rate,
              stamped ? "beat" : "slot", threads, sends.size(), 100.0 * static_cast<double>(fewest) / rate,
              100.0 * static_cast<double>(most) / rate,
              static_cast<double>(sends.size() - 1) * 1e9 / static_cast<double>(spanNs));
}

}  // namespace

int main(int argc, char** argv) {
  const long seconds = argc > 1 ? std::atol(argv[1]) : 5;
  if (seconds < 2 || seconds > 120) {
    std::fprintf(stderr, "usage: bench_rate [SECONDS 2..120]\n");
    return 2;
  }
  std::printf("%9s %8s %7s %9s %11s %11s %9s\n", "rate", "pacing", "threads", "requests",
              "fewest/s", "most/s", "mean/s");
  for (const bool stamped : {true, false}) {
    for (const std::uint32_t rate : {100u, 1000u, 100000u})
      Measure(stamped, rate, seconds);
  }
  for (const std::uint32_t rate : {1000u, 100000u}) Measure(true, rate, seconds, 2);
  return 0;
}
