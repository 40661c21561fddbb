// The continuous pinging: each target group is pinged by a sweep of its own
// (sweep/Sweep.h) on a thread of its own, round after round, a round per
// interval, the round's requests spread over most of the interval. Every
// outcome goes to its target's series in the MetricStore.
//
// A group's targets are the addresses of its hosts: a numeric host is its
// address; a name is looked up (the first address of the family asked for,
// or every one with all_addresses) when the configuration is applied and
// again every refresh interval. A failed lookup is counted by host and the
// host keeps the addresses it had. A group whose targets or settings change
// gets a new sweep, started before the old one stops (which then only waits
// for the answers of its last requests); series of targets that stay keep
// their counts.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/IpAddress.h"
#include "platform/SocketKind.h"
#include "prober/ProberConfig.h"
#include "prober/TargetMetrics.h"

namespace batchping {

struct ProberSettings {
  // Time-out of each request: an answer later than this counts as lost
  // (and as a late response).
  std::uint32_t timeoutMs = 5000;
  // The socket of groups whose protocol is icmp: Auto takes a datagram
  // socket where net.ipv4.ping_group_range admits the process's groups,
  // else a raw one.
  SocketKind socket = SocketKind::Auto;
};

// The socket kind Auto stands for here: Datagram when one opens, else Raw;
// nullopt when neither does.
std::optional<SocketKind> ChooseSocketKind(SocketKind asked);

class Prober {
 public:
  Prober(const ProberSettings& settings, MetricStore& store);
  ~Prober();
  Prober(const Prober&) = delete;
  Prober& operator=(const Prober&) = delete;

  // Pings the groups of config from now on (see above).
  void Apply(const ProberConfig& config);
  // Looks every name up again and restarts the groups whose addresses changed.
  void Refresh();
  // Stops every sweep and waits for them.
  void Stop();

  // What each group pings now, for messages and tests: "host ip" per target.
  std::vector<std::vector<std::string>> Targets() const;

 private:
  class GroupRun;
  struct Target {
    IpAddress address;
    std::string host;
    bool operator==(const Target&) const = default;
  };
  std::vector<Target> Resolve(const TargetGroup& group, std::size_t groupIndex);
  void Restart(std::size_t groupIndex, std::vector<Target> targets);
  void RetainSeries();

  ProberSettings settings_;
  MetricStore& store_;
  ProberConfig config_;
  std::vector<std::unique_ptr<GroupRun>> runs_;  // one per group of config_ (null: no targets)
  std::vector<std::vector<Target>> targets_;      // per group
  // The last addresses each host of each group resolved to.
  std::map<std::pair<std::size_t, std::string>, std::vector<IpAddress>> known_;
};

}  // namespace batchping
