// bench_flood: CPU time of a run of pings to a silent host while another
// program's echo replies flood the client's host, with the raw socket's
// kernel filters off, the ICMP type filter alone, and both the type filter
// and the echo-reply filter, in the same run.
//
//   bench_flood [pings (10)] [flood per second (30000)] [time-out ms (1000)]
//
// Builds its own namespaces (client 192.0.2.1, peer 192.0.2.2 with the
// kernel's echo off); the peer floods the client and answers nothing, so
// every ping waits its whole time-out. The flood ends by itself at its
// deadline. Needs root.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "echo/IcmpClient.h"
#include "tests/support/Netns.h"

using namespace batchping;

namespace {

double CpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

struct RunCost {
  double cpuMs = 0;
  double wallMs = 0;
  int timedOut = 0;
};

enum class Filters { None, Types, TypesAndReplies };

RunCost Run(const netns::Namespace& ns, int pings, int timeoutMs, Filters filters) {
  TIdIcmpClient client;
  client.SetHost(netns::PeerLink::kPeerAddress);
  client.SetReceiveTimeout(timeoutMs);
  client.SetIcmpTypeFilter(filters == Filters::None ? 0 : TIdIcmpClient::kAnswerTypes);
  client.SetReplyFilter(filters == Filters::TypesAndReplies);
  RunCost cost;
  client.SetOnReply([&](TIdComponent&, const TReplyStatus& r) {
    if (r.Outcome == roTimedOut) ++cost.timedOut;
  });
  netns::ScopedEnter inside(ns);
  const double cpu = CpuMs();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < pings; ++i) client.PingHost();
  cost.wallMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
          .count();
  cost.cpuMs = CpuMs() - cpu;
  return cost;
}

// The same wait without any socket: what the flood costs this process
// whatever it does (the kernel charges packet work to whoever runs).
RunCost Idle(int pings, int timeoutMs) {
  RunCost cost;
  const double cpu = CpuMs();
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(pings * timeoutMs));
  cost.wallMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
          .count();
  cost.cpuMs = CpuMs() - cpu;
  return cost;
}

}  // namespace

int main(int argc, char** argv) {
  const int pings = argc > 1 ? std::atoi(argv[1]) : 10;
  const int pps = argc > 2 ? std::atoi(argv[2]) : 30000;
  const int timeoutMs = argc > 3 ? std::atoi(argv[3]) : 1000;
  if (pings < 1 || pings > 100 || pps < 1 || pps > 200000 || timeoutMs < 1 ||
      timeoutMs > 5000) {
    std::fprintf(stderr, "usage: bench_flood [pings 1..100] [pps] [time-out ms]\n");
    return 2;
  }
  if (const std::string why = netns::UnavailableReason(); !why.empty()) {
    std::fprintf(stderr, "bench_flood: %s\n", why.c_str());
    return 2;
  }
  netns::PeerLink link;
  const int floodMs = 4 * pings * timeoutMs + 3000;
  auto peer =
      link.StartPeer({"--flood-to", netns::PeerLink::kClientAddress, "--flood-pps",
                      std::to_string(pps), "--deadline-ms", std::to_string(floodMs)});
  const RunCost off = Run(link.client, pings, timeoutMs, Filters::None);
  const RunCost types = Run(link.client, pings, timeoutMs, Filters::Types);
  const RunCost on = Run(link.client, pings, timeoutMs, Filters::TypesAndReplies);
  const RunCost idle = Idle(pings, timeoutMs);
  peer->Wait(floodMs + 5000);

  std::printf("%d pings to a silent host, time-out %d ms, %d foreign echo replies/s\n",
              pings, timeoutMs, pps);
  const auto row = [](const char* name, const RunCost& c) {
    std::printf("  %-26s cpu %8.1f ms  wall %8.1f ms  time-outs %d\n", name, c.cpuMs,
                c.wallMs, c.timedOut);
  };
  row("no kernel filter", off);
  row("ICMP type filter", types);
  row("type filter + reply filter", on);
  row("no socket, asleep", idle);
  std::printf("  cpu without filters / with both: %.0fx\n",
              on.cpuMs > 0 ? off.cpuMs / on.cpuMs : 0.0);
  return 0;
}
