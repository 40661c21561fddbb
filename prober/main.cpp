// batchping-prober: pings its targets continuously and serves Prometheus
// metrics; SIGHUP reloads the configuration file, SIGINT and SIGTERM end it.
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>

#include "prober/HttpServer.h"
#include "prober/ProbeEndpoint.h"
#include "prober/Prober.h"
#include "prober/ProberOptions.h"

using namespace batchping;

namespace {

void Say(const std::string& text) {
  std::fprintf(stderr, "batchping-prober: %s\n", text.c_str());
}

double UnixSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The file's groups and the command line's hosts; nullopt after a message.
std::optional<ProberConfig> ReadConfig(const ProberOptions& options) {
  // Used at the start and again at each SIGHUP, so the command line's hosts survive a reload. With
  // neither file nor hosts the configuration is empty, which is no error.
  ProberConfig config;
  if (!options.configFile.empty()) {
    std::string error;
    std::optional<ProberConfig> read =
        LoadConfigFile(options.configFile, options.defaults, error);
    if (!read) {
      Say(error);
      return std::nullopt;
    }
    config = std::move(*read);
  }
  if (!options.hosts.empty()) {
    // Network, protocol, source and the rest keep TargetGroup's initial values. The size has
    // passed the flag's range, but CheckGroup still catches an empty host argument.
    TargetGroup group;
    group.hosts = options.hosts;
    group.intervalMs = options.defaults.intervalMs;
    group.size = options.defaults.size;
    if (const std::string problem = CheckGroup(group); !problem.empty()) {
      Say(problem);
      return std::nullopt;
    }
    config.groups.push_back(std::move(group));
  }
  return config;
}

}  // namespace

int main(int argc, char** argv) {
  const ProberOptions options = ParseProberOptions(argc, argv);

  // The signals are taken by the main thread alone (sigtimedwait); every
  // thread started later inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGHUP);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Has to come before any thread is started. Without the block, a SIGHUP would end the process by
  // default; blocked, one that arrives during start-up waits until the loop below takes it.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // Writing to a client that has hung up then fails with an error instead of ending the process.
  signal(SIGPIPE, SIG_IGN);

  std::optional<ProberConfig> config = ReadConfig(options);
  if (!config) return 2;
  // Settled once for the whole run; the prober and the probe handler both use it, and a reload
  // does not change it.
  const std::optional<SocketKind> kind = ChooseSocketKind(options.socket);
  if (!kind) {
    Say("Cannot allocate socket.");
    Say("pinging needs net.ipv4.ping_group_range to admit this user's group, or the "
        "cap_net_raw capability");
    return 4;
  }

  // Declared before the prober and the server because both use it by reference, so it has to
  // outlive them.
  MetricStore store(options.buckets, BATCHPING_VERSION);
  store.SetReloadResult(true, UnixSeconds());
  ProberSettings settings;
  settings.timeoutMs = options.timeoutMs;
  settings.socket = *kind;
  Prober prober(settings, store);

  std::optional<HttpServer> server;
  try {
    HttpHandlers handlers;
    handlers.metrics = [&store](const std::function<void(std::string_view)>& spill) {
      store.Exposition(spill);
    };
    handlers.probe = [&](const std::string& query, std::optional<double> scrapeTimeout,
                         std::string& error) -> std::optional<std::string> {
      const std::optional<ProbeQuery> probe = ParseProbeQuery(
          query, scrapeTimeout, options.timeoutMs, options.defaults.size, error);
      if (!probe) return std::nullopt;
      return RunProbe(*probe, *kind);
    };
    // Comes before the prober gets its targets, so an address that can't be listened on ends the
    // program with 2 first.
    server.emplace(options.listenAddress, options.telemetryPath, std::move(handlers));
  } catch (const std::exception& e) {
    Say(e.what());
    return 2;
  }
  prober.Apply(*config);
  Say("listening on port " + std::to_string(server->Port()) + ", pinging over " +
      (*kind == SocketKind::Raw ? "a raw ICMP socket" : "ICMP datagram sockets"));

  // The steady clock keeps the interval right when the system time is changed.
  auto nextRefresh = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.refreshMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          nextRefresh - std::chrono::steady_clock::now())
                          .count();
    // The cast drops fractions, so less than a millisecond left counts as due. The next time is
    // set after Refresh returns, so a slow one does not bring on another at once.
    if (left <= 0) {
      prober.Refresh();
      nextRefresh = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.refreshMs);
      continue;
    }
    // 1500 ms becomes 1 s and 500,000,000 ns; the nanoseconds have to stay below one second.
    const timespec wait{static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1'000'000};
    // Gives -1 when the time runs out or the wait is interrupted. Neither branch below matches
    // then, and the loop works out the remaining time afresh.
    const int signal = sigtimedwait(&signals, nullptr, &wait);
    if (signal == SIGHUP) {
      if (std::optional<ProberConfig> reloaded = ReadConfig(options)) {
        prober.Apply(*reloaded);
        store.SetReloadResult(true, UnixSeconds());
        Say("configuration reloaded");
      } else {
        // The prober goes on with its old targets; ReadConfig has already printed the reason.
        store.SetReloadResult(false, 0);
      }
    } else if (signal == SIGINT || signal == SIGTERM) {
      break;
    }
  }
  // Nothing is served from now on, so the answers of the requests in
  // flight would never be seen: the sweeps are not waited for.
  server.reset();
  // _Exit runs no destructors and need not flush open streams, so messages are pushed out first.
  std::fflush(stderr);
  std::_Exit(0);
}
