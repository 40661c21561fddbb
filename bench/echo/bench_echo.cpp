// bench_echo: the cost of one PingHost to 127.0.0.1, beside Debian's ping and
// fping on the same address, measured in the same run and given as ratios.
//
//   bench_echo [pings (1000)] [process runs (100)]
//
// - PingHost: median wall time of one call over `pings` calls (one client,
//   socket opened and closed by every call, as in the program), over a raw
//   socket and over an ICMP datagram socket. When this process may not open
//   datagram sockets here but may make namespaces (root), both are measured
//   in a namespace of their own that admits its group.
// - ping -c1 / fping: median wall time of one whole process run (spawn to
//   exit) over `process runs` runs.
// - ping -c N -i 0 -q: wall time of one run sending `pings` requests, divided
//   by their number: ping's own per-request cost without process start-up.
// Needs the right to open raw sockets. Sends only to 127.0.0.1.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "echo/IcmpClient.h"
#include "platform/SocketKind.h"
#include "platform/IdException.h"
#include "tests/support/Netns.h"

using namespace batchping;

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Us(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 != 0 ? v[m] : (v[m - 1] + v[m]) / 2;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

// Runs argv (absolute path, no shell) with its output discarded; the wall time
// in microseconds, or a negative value when it could not run or failed.
double TimeProcess(const std::vector<std::string>& argv) {
  std::vector<char*> c;
  for (const std::string& a : argv) c.push_back(const_cast<char*>(a.c_str()));
  c.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, c[0], &actions, nullptr, c.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  const double us = Us(Clock::now() - start);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? us : -1;
}

// Median wall time of runs runs of argv; negative when any run failed.
double MedianProcess(const std::vector<std::string>& argv, int runs) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const double t = TimeProcess(argv);
    if (t < 0) return -1;
    times.push_back(t);
  }
  return Median(times);
}

void Row(const char* what, double us, double pingHostUs) {
  if (us < 0) {
    std::printf("%-38s %12s\n", what, "failed");
    return;
  }
  std::printf("%-38s %10.1f us   PingHost/this %.4g, this/PingHost %.4g\n", what, us,
              pingHostUs / us, us / pingHostUs);
}

// Wall times in microseconds of `pings` PingHost calls over a socket of
// kind; echoes counts the echoes among them. Raises what PingHost raises.
std::vector<double> TimePingHost(SocketKind kind, int pings, int& echoes) {
  TIdIcmpClient client;
  client.SetSocketPreference(kind);
  client.SetHost("127.0.0.1");
  client.SetReceiveTimeout(1000);
  client.SetOnReply([&](TIdComponent&, const TReplyStatus& r) {
    if (r.Outcome == roEcho) ++echoes;
  });
  for (int i = 0; i < 20; ++i) client.PingHost();  // warm-up
  echoes = 0;
  std::vector<double> times;
  for (int i = 0; i < pings; ++i) {
    const auto start = Clock::now();
    client.PingHost();
    times.push_back(Us(Clock::now() - start));
  }
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  const int pings = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100;

  netns::PingSocketsHere pingSockets;
  int echoes = 0, datagramEchoes = 0;
  std::vector<double> times, datagramTimes;
  try {
    times = TimePingHost(SocketKind::Raw, pings, echoes);
    datagramTimes = TimePingHost(SocketKind::Datagram, pings, datagramEchoes);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_echo: PingHost failed: %s\n", e.what());
    return 1;
  }
  pingSockets.Leave();  // ping and fping run in the host's own namespace
  const double pingHost = Median(times);
  const double pingHostDatagram = Median(datagramTimes);

  const std::string n = std::to_string(pings);
  const double pingOnce =
      MedianProcess({"/usr/bin/ping", "-n", "-c1", "-q", "127.0.0.1"}, runs);
  const double fpingOnce = MedianProcess({"/usr/bin/fping", "-q", "127.0.0.1"}, runs);
  const double pingMany =
      MedianProcess({"/usr/bin/ping", "-n", "-c", n, "-i", "0", "-q", "127.0.0.1"}, 5);

  std::printf("PingHost to 127.0.0.1%s: %d calls each\n",
              pingSockets.Moved() ? " (in a namespace of its own)" : "", pings);
  std::printf("  raw socket:      %d echoes, median %.1f us, p90 %.1f us\n", echoes,
              pingHost, Percentile(times, 0.9));
  std::printf("  datagram socket: %d echoes, median %.1f us, p90 %.1f us\n",
              datagramEchoes, pingHostDatagram, Percentile(datagramTimes, 0.9));
  std::printf("  datagram/raw %.4g\n", pingHostDatagram / pingHost);
  std::printf("Beside the raw socket's PingHost:\n");
  Row("ping -c1 (whole process, median)", pingOnce, pingHost);
  Row("fping (whole process, median)", fpingOnce, pingHost);
  Row(("ping -c " + n + " -i 0 (per request)").c_str(),
      pingMany < 0 ? -1 : pingMany / pings, pingHost);
  return echoes == pings && datagramEchoes == pings ? 0 : 1;
}
