// bench_dgram: a sweep of 127.0.0.1..127.0.0.254 over an ICMP datagram
// socket beside the same sweep over a raw socket, measured in the same run
// and given as ratios.
//
//   bench_dgram [sweeps per kind (50)]
//
// Each sweep opens its own socket, as a run does. The kinds take turns, so
// both see the same machine; the median wall time of a whole sweep (socket
// opened to last outcome) and the CPU time per sweep are compared. When
// this process may not open datagram sockets here but may make namespaces
// (root), both run in a namespace of their own that admits its group.
// Needs raw-socket rights. Sends only to loopback.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/SocketKind.h"
#include "platform/IdException.h"
#include "sweep/Sweep.h"
#include "tests/support/SweepSources.h"
#include "tests/support/Netns.h"

using namespace batchping;

namespace {

using Clock = std::chrono::steady_clock;

double CpuUs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 != 0 ? v[m] : (v[m - 1] + v[m]) / 2;
}

struct Costs {
  std::vector<double> wallUs, cpuUs;
  std::uint64_t echoes = 0;
};

// One sweep of the 254 hosts over a socket of kind.
void SweepOnce(SocketKind kind, Costs& costs) {
  SweepOptions options;
  options.timeoutMs = 1000;
  options.socket.kind = kind;
  Sweep sweep(options);
  const double cpu = CpuUs();
  const auto start = Clock::now();
  sweep.Run(CidrHosts({127, 0, 0, 0}, 24), [&](const SweepResult& r) {
    if (r.outcome == roEcho) ++costs.echoes;
  });
  costs.wallUs.push_back(
      std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  costs.cpuUs.push_back(CpuUs() - cpu);
}

}  // namespace

int main(int argc, char** argv) {
  const int sweeps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;

  netns::PingSocketsHere pingSockets;
  Costs raw, datagram;
  try {
    for (int i = 0; i < 3; ++i) {  // warm-up
      Costs ignored;
      SweepOnce(SocketKind::Raw, ignored);
      SweepOnce(SocketKind::Datagram, ignored);
    }
    for (int i = 0; i < sweeps; ++i) {
      SweepOnce(SocketKind::Raw, raw);
      SweepOnce(SocketKind::Datagram, datagram);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_dgram: sweep failed: %s\n", e.what());
    return 1;
  }

  const double rawWall = Median(raw.wallUs), datagramWall = Median(datagram.wallUs);
  const double rawCpu = Median(raw.cpuUs), datagramCpu = Median(datagram.cpuUs);
  std::printf("Sweep of 127.0.0.1..254%s, %d sweeps per kind\n",
              pingSockets.Moved() ? " (in a namespace of its own)" : "", sweeps);
  std::printf("  raw socket:      %llu echoes, median %.1f us wall, %.1f us CPU\n",
              static_cast<unsigned long long>(raw.echoes), rawWall, rawCpu);
  std::printf("  datagram socket: %llu echoes, median %.1f us wall, %.1f us CPU\n",
              static_cast<unsigned long long>(datagram.echoes), datagramWall,
              datagramCpu);
  std::printf("  datagram/raw: wall %.4g, CPU %.4g\n", datagramWall / rawWall,
              datagramCpu / rawCpu);
  const std::uint64_t all = 254ull * static_cast<std::uint64_t>(sweeps);
  return raw.echoes == all && datagram.echoes == all ? 0 : 1;
}
