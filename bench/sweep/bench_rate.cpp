// How closely a sweep keeps the rate it is given: requests per whole second
// over a run of several seconds at 100, 1,000 and 100,000 per second. The
// transport keeps no socket: it notes when each request would have left and
// waits as the ICMP socket does (ppoll for the time asked), so nothing
// reaches any network and only the sweep's own pacing is measured.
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
  explicit PacedTransport(std::vector<std::uint64_t>& sends) : sends_(sends) {}
  SendReport Send(std::span<const OutgoingDatagram> requests) override {
    const std::uint64_t now = MonotonicNs();
    for (std::size_t i = 0; i < requests.size(); ++i) sends_.push_back(now);
    return {requests.size(), 0};
  }
  std::size_t Receive(std::span<IncomingDatagram>, int& errorCode) override {
    errorCode = 0;
    return 0;
  }
  SocketReadiness Wait(bool, std::uint64_t timeoutNs, Waker*) override {
    const timespec timeout{static_cast<time_t>(timeoutNs / 1'000'000'000u),
                           static_cast<long>(timeoutNs % 1'000'000'000u)};
    ::ppoll(nullptr, 0, &timeout, nullptr);
    return {};
  }
  std::uint64_t KernelDrops() const override { return 0; }
  int ReceiveBufferBytes() const override { return 0; }

 private:
  std::vector<std::uint64_t>& sends_;
};

}  // namespace

int main(int argc, char** argv) {
  const long seconds = argc > 1 ? std::atol(argv[1]) : 5;
  if (seconds < 2 || seconds > 120) {
    std::fprintf(stderr, "usage: bench_rate [SECONDS 2..120]\n");
    return 2;
  }
  std::printf("%9s %9s %11s %11s %9s\n", "rate", "requests", "worst s", "best s",
              "mean/s");
  for (const std::uint32_t rate : {100u, 1000u, 100000u}) {
    std::vector<std::uint64_t> sends;
    sends.reserve(static_cast<std::size_t>(rate) * static_cast<std::size_t>(seconds) + 1);
    SweepOptions options;
    options.rate = rate;
    options.timeoutMs = -1;  // no wait for answers: only the pacing counts
    Sweep sweep(options, std::make_unique<PacedTransport>(sends));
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

    // Requests in each whole second from the first send; the last, partial
    // second is left out.
    const std::uint64_t spanNs = sends.back() - sends.front();
    std::vector<std::uint64_t> perSecond(
        std::max<std::size_t>(static_cast<std::size_t>(spanNs / 1'000'000'000u), 1), 0);
    for (const std::uint64_t at : sends) {
      const std::uint64_t second = (at - sends.front()) / 1'000'000'000u;
      if (second < perSecond.size()) ++perSecond[second];
    }
    const auto [worst, best] = std::minmax_element(perSecond.begin(), perSecond.end());
    std::printf(
        "%9u %9zu %10.1f%% %10.1f%% %9.0f\n", rate, sends.size(),
        100.0 * static_cast<double>(*worst) / rate,
        100.0 * static_cast<double>(*best) / rate,
        static_cast<double>(sends.size() - 1) * 1e9 / static_cast<double>(spanNs));
  }
  return 0;
}
