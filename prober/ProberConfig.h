// What batchping-prober pings: groups of targets, read from a YAML file
// (the same form smokeping_prober reads) and from the command line.
//
//   targets:
//   - hosts: [example.net, 192.0.2.7]
//     interval: 1s        # between two requests to a host
//     network: ip         # ip, ip4 or ip6: which addresses of a name
//     protocol: icmp      # icmp (raw or datagram socket) or udp (datagram)
//     size: 56            # echo data bytes
//     source: ""          # the address requests leave from
//     tos: 0              # ours: the type of service byte
//     all_addresses: false  # ours: every address of a name, not the first
//     labels: {site: lab} # added to every series of the group
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/IpAddress.h"
#include "platform/SocketKind.h"

namespace batchping {

enum class NetworkChoice { Ip, Ip4, Ip6 };

struct TargetGroup {
  std::vector<std::string> hosts;
  std::uint32_t intervalMs = 1000;
  NetworkChoice network = NetworkChoice::Ip;
  // icmp: Auto (the prober's order, see Prober.h); udp: Datagram.
  SocketKind socket = SocketKind::Auto;
  int size = 56;
  std::string source;
  int tos = 0;
  bool allAddresses = false;
  std::vector<std::pair<std::string, std::string>> labels;  // sorted by name

  bool operator==(const TargetGroup&) const = default;
};

struct ProberConfig {
  std::vector<TargetGroup> groups;
};

// What a group leaves out takes from the command line.
struct GroupDefaults {
  std::uint32_t intervalMs = 1000;
  int size = 56;
};

// "ip", "ip4" or "ip6"; nullopt for anything else.
std::optional<NetworkChoice> ParseNetworkChoice(std::string_view text);
// Whether an address of a name is taken under choice.
bool FitsNetwork(const IpAddress& address, NetworkChoice choice);

// A duration as Go writes it ("1s", "500ms", "1m30s", "2h", "1.5s"; "0"),
// in whole milliseconds; nullopt for anything else or past 2^31 ms.
std::optional<std::uint32_t> ParseDurationMs(std::string_view text);

// Histogram bounds in seconds, comma-separated, strictly rising, each
// positive and finite; nullopt otherwise.
std::optional<std::vector<double>> ParseBuckets(std::string_view text);

// smokeping_prober's: 50 us doubling 20 times, to 26.2144 s.
std::vector<double> DefaultBuckets();

// The configuration in yaml; on a fault nullopt and error says where and
// what ("line 4: interval: not a duration: 1x").
std::optional<ProberConfig> ParseConfig(const std::string& yaml, const GroupDefaults& defaults,
                                        std::string& error);
// The same, read from a file ("PATH: reason" on a fault).
std::optional<ProberConfig> LoadConfigFile(const std::string& path,
                                           const GroupDefaults& defaults, std::string& error);

// The problem with a group (its hosts, size, source, labels), or empty.
std::string CheckGroup(const TargetGroup& group);

}  // namespace batchping
