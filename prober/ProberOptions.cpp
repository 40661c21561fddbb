/*
 * Turns argv into ProberOptions with CLI11. Flags are bound either straight to a field or to a
 * local string, validators check the strings while parse runs, and the strings are converted once
 * parsing has succeeded. Help, version and usage errors end the process here, so a caller that
 * gets a result can use it at once. What the hosts contain is not checked here.
 */
#include "prober/ProberOptions.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>

namespace batchping {
namespace {

// A CLI11 check of a Go duration, above 0.
const CLI::Validator kDuration(
    [](std::string& text) -> std::string {
      // CLI11 takes an empty string as success and other text as the error. ParseDurationMs
      // accepts "0", so zero has to be refused separately.
      const std::optional<std::uint32_t> ms = ParseDurationMs(text);
      return ms && *ms > 0 ? std::string() : "not a duration above 0 (1s, 500ms, 1m): " + text;
    },
    "DURATION");

}  // namespace

ProberOptions ParseProberOptions(int argc, char** argv) {
  ProberOptions options;
  CLI::App app("Pings many hosts continuously and serves the results as Prometheus metrics "
               "(smokeping_prober's names and labels), and probes one host per request at "
               "/probe?target=HOST.",
               "batchping-prober");
  app.set_version_flag("--version", std::string("batchping-prober ") + BATCHPING_VERSION);
  // Kept as text so that --help shows "5m" rather than 300000. These strings are converted whether
  // or not the flag was given, so they, and not the initial values in ProberOptions, decide the
  // defaults of the three durations and the socket.
  std::string interval = "1s", timeout = "5s", refresh = "5m", buckets, socket = "auto";
  app.add_option("--config.file", options.configFile, "YAML file of target groups")
      ->check(CLI::ExistingFile);
  app.add_option("--web.listen-address", options.listenAddress,
                 "Address and port to serve on ([host]:port)")
      ->capture_default_str();
  app.add_option("--web.telemetry-path", options.telemetryPath, "Path of the metrics")
      ->capture_default_str()
      ->check([](const std::string& path) {
        // /probe is taken by the single-host probe, so the metrics can't be put there.
        return !path.empty() && path.front() == '/' && path != "/" && path != "/probe"
                   ? std::string()
                   : "not a path other than / and /probe: " + path;
      });
  app.add_option("-i,--ping.interval", interval, "Time between two requests to a host")
      ->check(kDuration)
      ->capture_default_str();
  app.add_option("-s,--ping.size", options.defaults.size, "Echo data bytes of each request")
      ->check(CLI::Range(8, 996))
      ->capture_default_str();
  app.add_option("--ping.timeout", timeout,
                 "Wait for each answer; a later one counts as lost (and as late)")
      ->check(kDuration)
      ->capture_default_str();
  app.add_option("--dns.refresh-interval", refresh, "Time between two lookups of each name")
      ->check(kDuration)
      ->capture_default_str();
  app.add_option("--buckets", buckets,
                 "Upper bounds of the round-trip histogram in seconds, comma-separated "
                 "(default 5e-05 doubling to 26.2144)")
      ->check([](const std::string& text) {
        return ParseBuckets(text) ? std::string()
                                  : "not rising positive numbers joined by commas: " + text;
      });
  app.add_option("--socket", socket,
                 "ICMP socket: dgram, raw, or auto (dgram where ping_group_range admits, "
                 "else raw)")
      ->check(CLI::IsMember({"auto", "raw", "dgram"}))
      ->capture_default_str();
  // Giving both flags is a parse error, so neither has to win over the other.
  bool privileged = false;
  app.add_flag("--privileged", privileged, "The same as --socket raw")
      ->excludes("--socket");
  app.add_option("host", options.hosts, "Hosts to ping (one group with the defaults)");
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    // CLI11 reports --help and --version by exceptions derived from Success, itself a ParseError.
    // This handler has to come first, or they would exit with 2 as bad usage.
    std::exit(app.exit(e));
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "batchping-prober: %s\nTry 'batchping-prober --help'.\n", e.what());
    std::exit(2);
  }
  // The results are used without a test because kDuration has passed any value given and the
  // defaults above parse. A new default must be a valid duration too.
  options.defaults.intervalMs = *ParseDurationMs(interval);
  options.timeoutMs = *ParseDurationMs(timeout);
  options.refreshMs = *ParseDurationMs(refresh);
  // Empty means the flag was not given, and DefaultBuckets stays in place.
  if (!buckets.empty()) options.buckets = *ParseBuckets(buckets);
  // Every word IsMember admits must be one that ParseSocketKind knows, since its result is not
  // tested.
  options.socket = privileged ? SocketKind::Raw : *ParseSocketKind(socket);
  return options;
}

}  // namespace batchping
