// batchping-prober's command line: smokeping_prober's flags where they fit,
// and ours.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/SocketKind.h"
#include "prober/ProberConfig.h"

namespace batchping {

struct ProberOptions {
  std::string configFile;
  std::string listenAddress = ":9374";
  std::string telemetryPath = "/metrics";
  GroupDefaults defaults;            // --ping.interval, --ping.size
  std::uint32_t timeoutMs = 5000;    // --ping.timeout
  std::uint32_t refreshMs = 300'000; // --dns.refresh-interval
  std::vector<double> buckets = DefaultBuckets();
  SocketKind socket = SocketKind::Auto;
  std::vector<std::string> hosts;    // one group with the defaults
};

// The options of argv; exits (0 for --help and --version, 2 for bad usage,
// with one line and a hint) when there is nothing to run.
ProberOptions ParseProberOptions(int argc, char** argv);

}  // namespace batchping
