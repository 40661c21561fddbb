/*
 * Keeps one GroupRun, a sweep with its own thread, for each target group that has targets and
 * whose socket opened. Apply and Refresh resolve the hosts, compare the outcome with targets_, and
 * replace only the runs whose group or targets differ; RetainSeries then tells the store which
 * series are still wanted. runs_ and targets_ are indexed like config_.groups and must stay the
 * same length. The sweep threads touch only their GroupRun and the MetricStore, while Prober's own
 * members have no lock, so its methods must be called from one thread at a time.
 */
#include "prober/Prober.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <set>
#include <thread>

#include "addresses/NameLookup.h"
#include "sweep/Sweep.h"

namespace batchping {
namespace {

void Say(const std::string& text) {
  std::fprintf(stderr, "batchping-prober: %s\n", text.c_str());
}

// Requests per second for n targets every periodMs: a quarter above the
// even pace, so a round's requests are spread over most of the interval
// and the next round starts on time.
std::uint32_t GroupRate(std::size_t targets, std::uint32_t periodMs) {
  // 1000 targets every 1000 ms give 1000 * 1.25 + 10 = 1260 per second, so a round takes about 0.8
  // s. The 10 keeps the rate above zero for small groups with long intervals, the 1 avoids
  // dividing by zero, and the cap keeps the cast within 32 bits.
  const double perSecond = static_cast<double>(targets) * 1000.0 / std::max(periodMs, 1u);
  return static_cast<std::uint32_t>(std::min(perSecond * 1.25 + 10, 4e9));
}

}  // namespace

std::optional<SocketKind> ChooseSocketKind(SocketKind asked) {
  // Tries a kind by really opening a transport, which is dropped again at once; only the error
  // matters.
  const auto opens = [](SocketKind kind) {
    TransportOptions options;
    options.kind = kind;
    TransportError error;
    OpenTransport(options, error);
    return !error;
  };
  if (asked != SocketKind::Auto) return opens(asked) ? std::optional(asked) : std::nullopt;
  if (opens(SocketKind::Datagram)) return SocketKind::Datagram;
  if (opens(SocketKind::Raw)) return SocketKind::Raw;
  return std::nullopt;
}

// One group's sweep on its thread.
class Prober::GroupRun {
 public:
  // addresses and series run in parallel, one series per address in the same order, and must not
  // be empty, because results are matched to them modulo their size.
  GroupRun(const TargetGroup& group, std::vector<IpAddress> addresses,
           std::vector<std::shared_ptr<TargetSeries>> series, const ProberSettings& settings,
           MetricStore& store)
      : addresses_(std::move(addresses)), series_(std::move(series)), store_(store) {
    SweepOptions options;
    options.timeoutMs = static_cast<int>(settings.timeoutMs);
    options.rounds = 0;  // until stopped
    options.periodMs = group.intervalMs;
    // Uses the member, since the parameter addresses has already been moved from.
    options.rate = GroupRate(addresses_.size(), group.intervalMs);
    options.dataSize = group.size;
    // A group that asks for a datagram socket gets one; any other takes the kind from the
    // settings.
    options.socket.kind = group.socket == SocketKind::Datagram ? SocketKind::Datagram
                                                                : settings.socket;
    options.socket.tos = group.tos;
    options.socket.source = group.source;
    // Opened here, so that a refusal is told at once.
    TransportOptions socket = options.socket;
    socket.answerWaitMs = std::max(options.timeoutMs, 1);
    TransportError error;
    std::unique_ptr<SweepTransport> transport = OpenTransport(socket, error);
    // Throws before the thread exists, so a failed constructor leaves nothing to join; Restart
    // catches it.
    if (error) error.Raise();
    sweep_ = std::make_unique<Sweep>(options, std::move(transport));
    // Set before the thread starts, so the sweep never runs without it. An extra echo is recorded
    // only if it came from the very address its index stands for.
    sweep_->OnExtraEcho([this](const SweepExtraEcho& echo) {
      const std::size_t at = echo.index % addresses_.size();
      if (addresses_[at] == echo.address) store_.RecordExtra(*series_[at], echo);
    });
    // Has to come last, because Go uses sweep_ and the other members from its first step.
    thread_ = std::thread([this] { Go(); });
  }
  ~GroupRun() { Stop(); }
  GroupRun(const GroupRun&) = delete;
  GroupRun& operator=(const GroupRun&) = delete;

  // No new requests; returns once the last ones have their outcome.
  void Stop() {
    sweep_->RequestStop();
    // The check lets Stop be called again, as the destructor does after an earlier Stop.
    if (thread_.joinable()) thread_.join();
  }
  void RequestStop() { sweep_->RequestStop(); }

 private:
  void Go() {
    std::size_t next = 0;
    const SweepSource source = [&](IpAddress& address) {
      // Returning false ends the round, and resetting next first makes the following call start
      // again at the first address.
      if (next == addresses_.size()) {
        next = 0;  // the next round
        return false;
      }
      address = addresses_[next++];
      return true;
    };
    const SweepSink sink = [&](const SweepResult& result) {
      // The index runs on across rounds: with three targets, index 7 belongs to the third round
      // and gives series_[1].
      store_.Record(*series_[result.index % addresses_.size()], result);
    };
    // An exception that left a thread's function would end the whole process.
    try {
      sweep_->Run(source, sink);
    } catch (const std::exception& e) {
      Say(e.what());
    }
  }

  const std::vector<IpAddress> addresses_;
  const std::vector<std::shared_ptr<TargetSeries>> series_;
  MetricStore& store_;
  std::unique_ptr<Sweep> sweep_;
  std::thread thread_;
};

Prober::Prober(const ProberSettings& settings, MetricStore& store)
    : settings_(settings), store_(store) {}

Prober::~Prober() { Stop(); }

void Prober::Stop() {
  // All sweeps are asked to stop before any is waited for, so their waits for last answers overlap
  // instead of adding up.
  for (auto& run : runs_) {
    if (run) run->RequestStop();
  }
  for (auto& run : runs_) run.reset();
}

std::vector<Prober::Target> Prober::Resolve(const TargetGroup& group, std::size_t groupIndex) {
  std::vector<Target> targets;
  // The same address under two host names makes two targets, while a host listed twice makes its
  // targets once.
  std::set<std::pair<std::string, std::string>> seen;  // host and address
  for (const std::string& host : group.hosts) {
    std::vector<IpAddress> found;
    if (const std::optional<IpAddress> numeric = IpAddress::Parse(host)) {
      found.push_back(*numeric);
    } else {
      std::string error;
      found = ResolveAll(host, false, error);
      std::erase_if(found, [&](const IpAddress& a) { return !FitsNetwork(a, group.network); });
      if (found.empty()) {
        store_.CountLookupFailure(host);
        Say(host + ": " + (error.empty() ? "no address of the family asked for" : error));
        // The addresses it had, if any, stay.
        const auto known = known_.find({groupIndex, host});
        if (known != known_.end()) found = known->second;
      } else {
        // Cut before sorting, so that the address kept is the resolver's first and not the lowest
        // in text order.
        if (!group.allAddresses) found.resize(1);
        // The resolver's order may change between lookups; the set counts.
        std::sort(found.begin(), found.end(), [](const IpAddress& a, const IpAddress& b) {
          return a.ToString() < b.ToString();
        });
        // Stored filtered, cut and sorted, so falling back on it after a failed lookup yields the
        // same targets and causes no restart.
        known_[{groupIndex, host}] = found;
      }
    }
    for (const IpAddress& address : found) {
      if (seen.emplace(host, address.ToString()).second) targets.push_back({address, host});
    }
  }
  return targets;
}

void Prober::Restart(std::size_t groupIndex, std::vector<Target> targets) {
  const TargetGroup& group = config_.groups[groupIndex];
  std::unique_ptr<GroupRun> old = std::move(runs_[groupIndex]);
  targets_[groupIndex] = targets;
  // The old sweep stops sending before the new one starts, but is waited for only at the end, so
  // the group doesn't pause for a whole time-out.
  if (old) old->RequestStop();
  if (!targets.empty()) {
    std::vector<IpAddress> addresses;
    std::vector<std::shared_ptr<TargetSeries>> series;
    for (const Target& t : targets) {
      addresses.push_back(t.address);
      series.push_back(store_.Series(
          TargetLabels(t.address.ToString(), t.host, group.source, group.tos, group.labels)));
    }
    // If the socket can't be opened, the slot stays null and the failure is only reported, so the
    // other groups go on.
    try {
      runs_[groupIndex] =
          std::make_unique<GroupRun>(group, std::move(addresses), std::move(series), settings_,
                                     store_);
    } catch (const std::exception& e) {
      Say(e.what());
    }
  }
  old.reset();  // waits for the old sweep's last answers
}

void Prober::RetainSeries() {
  std::vector<std::shared_ptr<TargetSeries>> keep;
  for (std::size_t g = 0; g < config_.groups.size(); ++g) {
    const TargetGroup& group = config_.groups[g];
    for (const Target& t : targets_[g]) {
      keep.push_back(store_.Series(
          TargetLabels(t.address.ToString(), t.host, group.source, group.tos, group.labels)));
    }
  }
  // Built from the targets of all groups, not just the changed ones, since the store gets one
  // complete list.
  store_.Retain(keep);
}

void Prober::Apply(const ProberConfig& config) {
  const ProberConfig old = config_;
  std::vector<std::unique_ptr<GroupRun>> oldRuns = std::move(runs_);
  std::vector<std::vector<Target>> oldTargets = std::move(targets_);
  // Must be in place before Restart, which reads its group from config_.
  config_ = config;
  runs_.clear();
  runs_.resize(config_.groups.size());
  targets_.assign(config_.groups.size(), {});
  for (std::size_t g = 0; g < config_.groups.size(); ++g) {
    for (std::size_t o = 0; o < old.groups.size(); ++o) {
      // A run that was handed over is null from then on, so two equal groups in the new
      // configuration can't claim the same old run.
      if (!oldRuns[o] || !(old.groups[o] == config_.groups[g])) continue;
      // The same group as before: its sweep goes on if its targets stay.
      std::vector<Target> targets = Resolve(config_.groups[g], g);
      if (targets == oldTargets[o]) {
        runs_[g] = std::move(oldRuns[o]);
        targets_[g] = std::move(targets);
      }
      // Stops at the first equal group even if its targets changed; the slot is then still null
      // and is filled by Restart below.
      break;
    }
  }
  // What is left here belongs to groups that were dropped or changed. They are told to stop first,
  // and their wait comes after the new sweeps have started.
  for (auto& run : oldRuns) {
    if (run) run->RequestStop();
  }
  for (std::size_t g = 0; g < config_.groups.size(); ++g) {
    if (!runs_[g]) Restart(g, Resolve(config_.groups[g], g));
  }
  oldRuns.clear();  // waits for their last answers
  std::erase_if(known_, [&](const auto& entry) { return entry.first.first >= config_.groups.size(); });
  // Comes after the old runs have ended, so their last results are recorded before the list of
  // series is renewed.
  RetainSeries();
}

void Prober::Refresh() {
  bool changed = false;
  for (std::size_t g = 0; g < config_.groups.size(); ++g) {
    std::vector<Target> targets = Resolve(config_.groups[g], g);
    // The comparison includes order, which is why Resolve sorts what it finds.
    if (targets == targets_[g]) continue;
    Restart(g, std::move(targets));
    changed = true;
  }
  if (changed) RetainSeries();
}

std::vector<std::vector<std::string>> Prober::Targets() const {
  std::vector<std::vector<std::string>> all;
  for (const auto& targets : targets_) {
    std::vector<std::string> group;
    for (const Target& t : targets) group.push_back(t.host + " " + t.address.ToString());
    all.push_back(std::move(group));
  }
  return all;
}

}  // namespace batchping
