// The blackbox-style probe: /probe?target=HOST pings one target now and
// answers with its result, so that one Prometheus job can list many
// targets of one prober (relabelling __param_target). Parameters:
//   target    a host name or address (required)
//   count     requests, 1..100 (default 1), one per interval
//   interval  between requests (default 100ms)
//   network   ip, ip4 or ip6: which address of a name (default ip)
//   size      echo data bytes (default: --ping.size)
// The wait for answers ends before the scrape's time-out (the header
// X-Prometheus-Scrape-Timeout-Seconds, less half a second) and is no longer
// than --ping.timeout.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/SocketKind.h"
#include "prober/ProberConfig.h"

namespace batchping {

struct ProbeQuery {
  std::string target;
  int count = 1;
  std::uint32_t intervalMs = 100;
  NetworkChoice network = NetworkChoice::Ip;
  int size = 56;
  std::uint32_t timeoutMs = 5000;
};

// The query of a request's query string ("target=...&count=3"), with the
// time-out and size given; nullopt and error for a bad one.
std::optional<ProbeQuery> ParseProbeQuery(const std::string& queryString,
                                          std::optional<double> scrapeTimeoutSeconds,
                                          std::uint32_t timeoutMs, int size, std::string& error);

// Pings as query says over a socket of kind and gives the result in the
// text format: probe_success, probe_duration_seconds,
// probe_icmp_duration_seconds{phase="resolve|setup|rtt"},
// probe_icmp_reply_hop_limit, probe_ip_protocol, probe_dns_lookup_time_seconds,
// and ours: probe_icmp_requests, probe_icmp_replies, probe_icmp_loss_ratio.
std::string RunProbe(const ProbeQuery& query, SocketKind kind);

}  // namespace batchping
