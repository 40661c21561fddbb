// sweep_driver: runs one sweep over the hosts of a CIDR block and prints one
// line per outcome, in list order, then a summary on standard error. The
// sweep benchmark drives the engine through it, inside its namespaces.
//
//   sweep_driver CIDR TIMEOUT_MS RATE [RETRIES]
//
// Output lines: "<index> <address> <outcome> <round trip ms> <error code>",
// outcome one of echo, error, timeout, unreachable, ttl. SIGINT and SIGTERM
// stop the sweep (requests sent still get their outcome). Exit 0 when every
// host was delivered, 1 when a stop cut the list short, 2 on bad usage or
// when the socket cannot be opened.
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/IdException.h"
#include "sweep/Sweep.h"
#include "sweep/SweepSources.h"

using namespace batchping;

namespace {

Sweep* runningSweep = nullptr;

void OnStopSignal(int) {
  if (runningSweep != nullptr) runningSweep->RequestStop();
}

const char* OutcomeName(TReplyOutcome outcome) {
  switch (outcome) {
    case roEcho:
      return "echo";
    case roError:
      return "error";
    case roTimedOut:
      return "timeout";
    case roUnreachable:
      return "unreachable";
    case roTtlExpired:
      return "ttl";
  }
  return "?";
}

bool ParseNumber(const char* text, long long low, long long high, long long& out) {
  char* end = nullptr;
  out = std::strtoll(text, &end, 10);
  return end != text && *end == '\0' && out >= low && out <= high;
}

double CpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

}  // namespace

int main(int argc, char** argv) {
  long long timeout = 0, rate = 0, retries = 0, prefix = 0;
  const std::string cidr = argc > 1 ? argv[1] : "";
  const std::size_t slash = cidr.find('/');
  const std::string network = cidr.substr(0, slash);
  if ((argc != 4 && argc != 5) || slash == std::string::npos ||
      !TIdStack::IsDottedQuad(network) ||
      !ParseNumber(cidr.c_str() + slash + 1, 8, 32, prefix) ||
      !ParseNumber(argv[2], -1, 3'600'000, timeout) ||
      !ParseNumber(argv[3], 0, 100'000'000, rate) ||
      (argc == 5 && !ParseNumber(argv[4], 0, 254, retries))) {
    std::fprintf(stderr, "usage: sweep_driver CIDR(/8../32) TIMEOUT_MS RATE [RETRIES]\n");
    return 2;
  }

  SweepOptions options;
  options.timeoutMs = static_cast<int>(timeout);
  options.rate = static_cast<std::uint32_t>(rate);
  options.retries = static_cast<int>(retries);
  Sweep sweep(options);
  runningSweep = &sweep;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  static char buffer[1 << 16];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  std::uint64_t echoes = 0;
  const auto start = std::chrono::steady_clock::now();
  const double cpuStart = CpuMs();
  try {
    sweep.Run(CidrHosts(TIdStack::DottedQuadBytes(network), static_cast<int>(prefix)),
              [&](const SweepResult& r) {
                if (r.outcome == roEcho) ++echoes;
                std::printf("%llu %u.%u.%u.%u %s %u %d\n",
                            static_cast<unsigned long long>(r.index), r.address[0],
                            r.address[1], r.address[2], r.address[3],
                            OutcomeName(r.outcome), r.roundTripMs, r.errorCode);
              });
  } catch (const EIdException& e) {
    std::fprintf(stderr, "sweep_driver: %s\n", e.what());
    return 2;
  }
  std::fflush(stdout);
  const double wallMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
          .count();
  const SweepStats& s = sweep.Stats();
  std::fprintf(stderr,
               "delivered %llu echo %llu sent %llu send-failures %llu received %llu "
               "answers %llu kernel-drops %llu rcvbuf %d wall-ms %.1f cpu-ms %.1f%s\n",
               static_cast<unsigned long long>(s.delivered),
               static_cast<unsigned long long>(echoes),
               static_cast<unsigned long long>(s.requestsSent),
               static_cast<unsigned long long>(s.sendFailures),
               static_cast<unsigned long long>(s.datagramsReceived),
               static_cast<unsigned long long>(s.answers),
               static_cast<unsigned long long>(s.kernelDrops), s.receiveBufferBytes,
               wallMs, CpuMs() - cpuStart, s.stopped ? " stopped" : "");
  return s.stopped ? 1 : 0;
}
