// The sweep's own logic, on a network in memory and a clock of the test's:
// pacing, retries, the in-flight window, rounds, stop, delivery order, and
// late, duplicate, forged and failed answers. Nothing is sent and nothing
// sleeps: a wait moves the clock on to the next answer or the wait's end,
// so every time below is exact. The clock starts 300 ms before both the
// millisecond and the microsecond tick wrap to 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Checksum.h"
#include "sweep/Sweep.h"
#include "tests/support/SweepSources.h"
#include "tests/support/Datagrams.h"

namespace batchping {
namespace {

constexpr std::uint64_t kNsPerMs = 1'000'000;
// 2^32 ms in ns is a whole number of 2^32 us too: both ticks wrap there.
constexpr std::uint64_t kStartNs = (std::uint64_t{1} << 32) * kNsPerMs - 300 * kNsPerMs;

// Host i of a case is 198.18.0.(i + 1).
IpAddress::V4Bytes HostAddress(std::size_t i) {
  return {198, 18, static_cast<std::uint8_t>((i + 1) >> 8), static_cast<std::uint8_t>(i + 1)};
}
std::string HostText(std::size_t i) {
  return "198.18." + std::to_string((i + 1) >> 8) + "." + std::to_string((i + 1) & 0xFF);
}
// Or, in a list of both families, 2001:db8::(i + 1) (i below 9).
std::string HostText6(std::size_t i) { return "2001:db8::" + std::to_string(i + 1); }

// One step per request to a host, the last repeating:
//   reply:MS     echo reply MS after the request
//   dup:MS       the same, twice
//   stamp:MS     echo reply whose stamp is 1 us off
//   unreach:MS   destination unreachable quoting the whole request
//   fail:CODE    the send fails with the socket error CODE
//   none         no answer
using Script = std::vector<std::string>;

struct SentRequest {
  std::size_t host;
  long long atMs;  // since the start
  std::size_t bytes = 0;  // the ICMP message's size
};

class ScriptedNetwork : public SweepTransport {
 public:
  explicit ScriptedNetwork(std::vector<Script> scripts) : scripts_(std::move(scripts)) {}

  std::uint64_t nowNs = kStartNs;
  std::vector<SentRequest> sends;
  Sweep* stopAt = nullptr;  // asked to stop once the clock reaches stopAtMs
  long long stopAtMs = -1;
  std::uint64_t lateNs = 0;  // every wait ends this much late, as a busy system's do
  // Answers carry the time they arrived, and a doze leaves them queued.
  bool stamped = false;
  // With stamped: as a socket that is asked for stamps with its first
  // datagram read, only what arrives after that read carries one.
  bool stampsOnceRead = false;
  int receiveBufferBytes = 1 << 20;
  long wakes = 0;  // waits and dozes ended

  long long SinceStartMs() const {
    return static_cast<long long>((nowNs - kStartNs) / kNsPerMs);
  }

  // Time the system takes: to open the IPv6 socket, and in each send call
  // after its datagrams have left (as a loopback send returns only once
  // the answer is queued).
  std::uint64_t openNs = 0;
  std::uint64_t sendReturnsNs = 0;

  bool offersV6 = false;  // else the IPv6 socket is refused, 10047

  SocketError Open(IpFamily family) override {
    if (family == IpFamily::V4) return {};
    if (!offersV6) return {SocketErrors::AddressFamilyNotSupported};
    if (!v6Open_) nowNs += openNs;
    v6Open_ = true;
    return {};
  }
  SendReport Send(std::span<const OutgoingDatagram> requests) override {
    if (requests.empty()) return {};
    const IpFamily family = requests[0].to.Family();
    if (const SocketError refused = Open(family)) return {0, refused};
    return SendAll(requests, family);
  }
  std::size_t Receive(IpFamily family, std::span<IncomingDatagram> slots,
                      SocketError& error) override {
    return Take(family == IpFamily::V4 ? pending_ : pending6_, slots, error);
  }

  SocketReadiness Wait(bool, std::uint64_t timeoutNs, Waker*) override {
    return Pass(timeoutNs, true);
  }
  bool StampsArrivals() const override { return stamped; }
  SocketReadiness Doze(bool, std::uint64_t timeoutNs, Waker*) override {
    return Pass(timeoutNs, false);
  }

  std::uint64_t KernelDrops() const override { return 0; }
  int ReceiveBufferBytes() const override { return receiveBufferBytes; }

 protected:
  // When a wait of timeoutNs from now ends: then, at the next answer
  // (forAnswers) or at the stop, whichever comes first.
  std::uint64_t Until(std::uint64_t timeoutNs, bool forAnswers) const {
    std::uint64_t until = nowNs + timeoutNs;
    for (const auto* pending : {&pending_, &pending6_}) {
      if (forAnswers && !pending->empty())
        until = std::min(until, std::max(nowNs, pending->begin()->first));
    }
    if (stopAt != nullptr && stopAtMs >= 0) {
      const std::uint64_t stopNs =
          kStartNs + static_cast<std::uint64_t>(stopAtMs) * kNsPerMs;
      until = std::min(until, std::max(nowNs, stopNs));
    }
    return until;
  }

  // Moves the clock on to Until.
  SocketReadiness Pass(std::uint64_t timeoutNs, bool forAnswers) {
    if (++waits_ > 1'000'000) throw std::runtime_error("the sweep never ends");
    ++wakes;
    nowNs = Until(timeoutNs, forAnswers) + lateNs;
    if (stopAt != nullptr && stopAtMs >= 0 && SinceStartMs() >= stopAtMs) {
      stopAt->RequestStop();
      stopAt = nullptr;
    }
    const auto due = [&](const auto& pending) {
      return !pending.empty() && pending.begin()->first <= nowNs;
    };
    return {due(pending_) || due(pending6_), true};
  }

 private:

  using Pending = std::multimap<std::uint64_t, Bytes>;  // answers by their arrival

  SendReport SendAll(std::span<const OutgoingDatagram> requests, IpFamily family) {
    for (std::size_t i = 0; i < requests.size(); ++i) {
      const auto& to = requests[i].to.Bytes();
      const std::size_t host =
          (family == IpFamily::V4 ? std::size_t{to[2]} << 8 | to[3] : to.back()) - 1u;
      const std::string step = NextStep(host);
      if (step.rfind("fail:", 0) == 0) return {i, {std::stoi(step.substr(5))}};
      sends.push_back({host, SinceStartMs(), requests[i].bytes.size()});
      Answer(host, step, requests[i].bytes, family);
    }
    nowNs += sendReturnsNs;
    return {requests.size(), {}};
  }

  std::size_t Take(Pending& pending, std::span<IncomingDatagram> slots, SocketError& error) {
    error = {};
    std::size_t n = 0;
    while (n < slots.size() && !pending.empty() && pending.begin()->first <= nowNs) {
      const Bytes& d = pending.begin()->second;
      std::copy(d.begin(), d.end(), slots[n].buffer.begin());
      const std::uint64_t arrivedNs = pending.begin()->first;
      const bool carries = stamped && (!stampsOnceRead || arrivedNs > stampingSinceNs_);
      slots[n].ageNs = carries ? std::optional(nowNs - arrivedNs) : std::nullopt;
      slots[n++].size = d.size();
      pending.erase(pending.begin());
    }
    if (n != 0 && stampingSinceNs_ == ~std::uint64_t{0}) stampingSinceNs_ = nowNs;
    return n;
  }

  std::string NextStep(std::size_t host) {
    const Script& script = scripts_.at(host);
    const std::size_t n = asked_[host]++;
    return script[std::min(n, script.size() - 1)];
  }

  void Answer(std::size_t host, const std::string& step,
              std::span<const std::uint8_t> request, IpFamily family) {
    if (step == "none") return;
    const std::size_t colon = step.find(':');
    const std::string kind = step.substr(0, colon);
    const std::uint64_t due = nowNs + std::stoull(step.substr(colon + 1)) * kNsPerMs;
    Bytes icmp(request.begin(), request.end());
    Bytes answer;
    if (family == IpFamily::V6) {
      icmp[0] = 129;  // an echo reply; Ipv6 seals its checksum
      pending6_.emplace(due, Ipv6(HostText6(host), 64, icmp, "2001:db8::ffff"));
      return;
    }
    if (kind == "unreach") {
      const Bytes quoted = Ipv4("198.18.255.1", 64, icmp, 20, 1, HostText(host));
      answer = Ipv4("198.51.100.1", 63, IcmpError(3, quoted), 20, 1, "198.18.255.1");
    } else {
      icmp[0] = 0;
      if (kind == "stamp") ++icmp[8];
      SealChecksum(icmp, 2);
      answer = Ipv4(HostText(host), 64, icmp, 20, 1, "198.18.255.1");
    }
    pending_.emplace(due, answer);
    if (kind == "dup") pending_.emplace(due, answer);
  }

  std::vector<Script> scripts_;
  std::map<std::size_t, std::size_t> asked_;
  Pending pending_;
  Pending pending6_;
  bool v6Open_ = false;
  long waits_ = 0;
  std::uint64_t stampingSinceNs_ = ~std::uint64_t{0};  // the first datagram read
};

// Sender threads on one scripted network and clock, taking turns: one
// runs at a time, from one of its waits to the next; then the thread whose
// wait ends first (the lower numbered of a tie) runs, at the time its wait
// ends. So a run with threads is as exact, and the same every time, as one
// without.
class Turns {
 public:
  explicit Turns(std::size_t threads) : wakeAt_(threads, kStartNs) {}

  std::uint64_t nowNs = kStartNs;

  // Returns once the thread holds the turn.
  void Enter(std::size_t thread) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return holder_ == thread; });
  }
  // The thread waits until untilNs (nullopt: it has ended): the turn goes
  // to the thread that wakes first.
  void Leave(std::size_t thread, std::optional<std::uint64_t> untilNs) {
    const std::lock_guard lock(mutex_);
    wakeAt_[thread] = untilNs;
    std::optional<std::size_t> next;
    for (std::size_t t = 0; t < wakeAt_.size(); ++t) {
      if (wakeAt_[t] && (!next || *wakeAt_[t] < *wakeAt_[*next])) next = t;
    }
    if (!next) return;
    nowNs = std::max(nowNs, *wakeAt_[*next]);
    holder_ = *next;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t holder_ = 0;
  std::vector<std::optional<std::uint64_t>> wakeAt_;  // nullopt: ended
};

// One sender thread's part of the scripted network: each call waits for
// the thread's turn, and its clock is the world's.
class TurnNetwork : public ScriptedNetwork {
 public:
  TurnNetwork(std::vector<Script> scripts, Turns& turns, std::size_t thread)
      : ScriptedNetwork(std::move(scripts)), turns_(turns), thread_(thread) {}
  // The sweep drops its transports at the end of its run: what each sent
  // is kept in sentLog then.
  ~TurnNetwork() override {
    if (sentLog != nullptr) sentLog->insert(sentLog->end(), sends.begin(), sends.end());
  }
  std::vector<SentRequest>* sentLog = nullptr;

  SocketError Open(IpFamily family) override {
    Enter();
    const SocketError error = ScriptedNetwork::Open(family);
    turns_.nowNs = nowNs;
    return error;
  }
  SendReport Send(std::span<const OutgoingDatagram> requests) override {
    Enter();
    const SendReport report = ScriptedNetwork::Send(requests);
    turns_.nowNs = nowNs;
    return report;
  }
  std::size_t Receive(IpFamily family, std::span<IncomingDatagram> slots,
                      SocketError& error) override {
    Enter();
    return ScriptedNetwork::Receive(family, slots, error);
  }
  SocketReadiness Wait(bool, std::uint64_t timeoutNs, Waker*) override {
    return Turn(timeoutNs, true);
  }
  SocketReadiness Doze(bool, std::uint64_t timeoutNs, Waker*) override {
    return Turn(timeoutNs, false);
  }
  int ReceiveBufferBytes() const override {
    const_cast<TurnNetwork*>(this)->Enter();
    return ScriptedNetwork::ReceiveBufferBytes();
  }
  void Close() override {
    Enter();
    turns_.nowNs = nowNs;
    turns_.Leave(thread_, std::nullopt);
  }

 private:
  void Enter() {
    turns_.Enter(thread_);
    nowNs = turns_.nowNs;
  }
  SocketReadiness Turn(std::uint64_t timeoutNs, bool forAnswers) {
    Enter();
    turns_.Leave(thread_, Until(timeoutNs, forAnswers));
    Enter();
    const SocketReadiness ready = Pass(0, forAnswers);
    turns_.nowNs = nowNs;
    return ready;
  }

  Turns& turns_;
  std::size_t thread_;
};

struct Delivered {
  SweepResult result;
  long long atMs;
};

struct Simulation {
  std::vector<Delivered> deliveries;
  std::vector<SentRequest> sends;
  SweepStats stats;
  long wakes = 0;
};

Simulation Simulate(const SweepOptions& options, const std::vector<Script>& scripts,
                    long long stopAtMs = -1, std::uint64_t lateNs = 0,
                    bool stamped = false, std::vector<SweepExtraEcho>* extras = nullptr) {
  auto owned = std::make_unique<ScriptedNetwork>(scripts);
  ScriptedNetwork& network = *owned;
  network.stamped = stamped;
  Sweep sweep(options, std::move(owned), [&network] { return network.nowNs; });
  if (extras != nullptr) {
    sweep.OnExtraEcho([extras](const SweepExtraEcho& echo) { extras->push_back(echo); });
  }
  network.stopAt = &sweep;
  network.stopAtMs = stopAtMs;
  network.lateNs = lateNs;
  std::vector<IpAddress::V4Bytes> hosts;
  for (std::size_t i = 0; i < scripts.size(); ++i) hosts.push_back(HostAddress(i));
  Simulation run;
  sweep.Run(AddressList(hosts), [&](const SweepResult& r) {
    run.deliveries.push_back({r, network.SinceStartMs()});
  });
  run.sends = network.sends;
  run.stats = sweep.Stats();
  run.wakes = network.wakes;
  return run;
}

// The same run on threads sender threads taking turns (Turns); sends of
// all threads in the order they left.
Simulation SimulateOnThreads(const SweepOptions& options, const std::vector<Script>& scripts,
                             unsigned threads, long long stopAtMs = -1,
                             std::uint64_t lateNs = 0) {
  Turns turns(threads);
  Simulation run;
  SweepOptions threaded = options;
  threaded.threads = threads;
  Sweep sweep(
      threaded,
      [&](unsigned t) {
        auto network = std::make_unique<TurnNetwork>(scripts, turns, t);
        network->stopAt = stopAtMs >= 0 ? &sweep : nullptr;
        network->stopAtMs = stopAtMs;
        network->lateNs = lateNs;
        network->sentLog = &run.sends;
        return network;
      },
      [&turns] { return turns.nowNs; });
  std::vector<IpAddress::V4Bytes> hosts;
  for (std::size_t i = 0; i < scripts.size(); ++i) hosts.push_back(HostAddress(i));
  sweep.Run(AddressList(hosts),
            [&](const SweepResult& r) { run.deliveries.push_back({r, -1}); });
  std::stable_sort(run.sends.begin(), run.sends.end(),
                   [](const SentRequest& a, const SentRequest& b) { return a.atMs < b.atMs; });
  run.stats = sweep.Stats();
  return run;
}

struct Expected {
  TReplyOutcome outcome;
  int requests;
  long long roundTripMs;  // -1: not checked
  long long deliveredAtMs;
  int errorCode = 0;
};

struct Case {
  const char* name;
  SweepOptions options;
  std::vector<Script> scripts;
  std::vector<Expected> expected;  // per host, in list order
};

SweepOptions With(int timeoutMs, std::uint32_t rate = 0, int retries = 0,
                  std::uint32_t window = 1u << 20) {
  SweepOptions options;
  options.timeoutMs = timeoutMs;
  options.rate = rate;
  options.retries = retries;
  options.window = window;
  return options;
}

// Requests of any echo data size leave with it and their echoes count, the
// round trip to the microsecond.
TEST(SweepScript, EchoDataSizes) {
  for (const int dataSize : {8, 44, 100, 996}) {
    SCOPED_TRACE(dataSize);
    SweepOptions options = With(1000);
    options.dataSize = dataSize;
    const Simulation run = Simulate(options, {{"reply:3"}, {"reply:7"}});
    ASSERT_EQ(run.sends.size(), 2u);
    for (const SentRequest& sent : run.sends) {
      EXPECT_EQ(sent.bytes, static_cast<std::size_t>(8 + dataSize));
    }
    ASSERT_EQ(run.deliveries.size(), 2u);
    EXPECT_EQ(run.deliveries[0].result.outcome, roEcho);
    EXPECT_EQ(run.deliveries[0].result.roundTripUs, 3000u);
    EXPECT_EQ(run.deliveries[1].result.outcome, roEcho);
    EXPECT_EQ(run.deliveries[1].result.roundTripUs, 7000u);
  }
}

TEST(SweepScript, OutcomesTimesAndOrder) {
  // clang-format off
  const Case cases[] = {
      {"answers in any order are delivered in list order", With(1000),
       {{"reply:300"}, {"reply:10"}, {"none"}},
       {{roEcho, 1, 300, 300}, {roEcho, 1, 10, 300}, {roTimedOut, 1, 1000, 1000}}},
      {"retries ask the silent again, each with the whole time-out", With(400, 0, 2),
       {{"none", "reply:10"}, {"none"}, {"reply:600", "none"}, {"none", "none", "reply:50"}},
       {{roEcho, 2, 10, 410}, {roTimedOut, 3, 400, 1200}, {roEcho, 2, 600, 1200},
        {roEcho, 3, 50, 1200}}},
      {"a late answer without a retry is a time-out", With(400),
       {{"reply:600"}}, {{roTimedOut, 1, 400, 400}}},
      {"a duplicate answer counts once", With(1000),
       {{"dup:20"}, {"reply:30"}}, {{roEcho, 1, 20, 20}, {roEcho, 1, 30, 30}}},
      {"a reply with a stamp never sent is dropped", With(500),
       {{"stamp:20"}}, {{roTimedOut, 1, 500, 500}}},
      {"an unreachable quoting the whole request ends the address", With(500),
       {{"unreach:40"}}, {{roUnreachable, 1, 40, 40}}},
      {"a failed send ends only its address", With(500),
       {{"reply:5"}, {"fail:10065"}, {"reply:5"}},
       {{roEcho, 1, 5, 5}, {roError, 1, -1, 5, 10065}, {roEcho, 1, 5, 5}}},
      {"the window holds back what it has no room for", With(1000, 0, 0, 2),
       {{"reply:100"}, {"reply:100"}, {"reply:100"}, {"reply:100"}},
       {{roEcho, 1, 100, 100}, {roEcho, 1, 100, 100}, {roEcho, 1, 100, 200},
        {roEcho, 1, 100, 200}}},
  };
  // clang-format on
  // The same records from two sender threads, each host's from the thread
  // that sent its requests; when each is delivered is up to the thread
  // handing them out.
  for (const unsigned threads : {1u, 2u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) + " thread(s)");
      const Simulation run =
          threads == 1 ? Simulate(c.options, c.scripts) : SimulateOnThreads(c.options, c.scripts, threads);
      ASSERT_EQ(run.deliveries.size(), c.expected.size());
      for (std::size_t i = 0; i < c.expected.size(); ++i) {
        SCOPED_TRACE("host " + std::to_string(i));
        const Expected& want = c.expected[i];
        const Delivered& got = run.deliveries[i];
        EXPECT_EQ(got.result.index, i);
        EXPECT_EQ(got.result.address, IpAddress::FromV4(HostAddress(i)));
        EXPECT_EQ(got.result.outcome, want.outcome);
        EXPECT_EQ(got.result.requests, want.requests);
        EXPECT_EQ(got.result.errorCode, want.errorCode);
        if (want.roundTripMs >= 0) {
          EXPECT_EQ(got.result.roundTripMs, want.roundTripMs);
          EXPECT_EQ(got.result.roundTripUs, want.roundTripMs * 1000);
        }
        if (threads == 1) {
          EXPECT_EQ(got.atMs, want.deliveredAtMs);
        }
      }
      if (threads > 1) {
        EXPECT_EQ(run.stats.delivered, c.expected.size());
        EXPECT_EQ(run.stats.requestsSent, run.sends.size());
      }
    }
  }
}

// Requests leave on the rate's beat from the first: at 1000 a second one
// a millisecond, at 200 one every 5 ms; without a rate all at once. Waits
// that end late do not slow the beat down: the next sends make up for them.
TEST(SweepScript, PacingKeepsTheRate) {
  for (const std::uint64_t lateNs : {std::uint64_t{0}, std::uint64_t{300'000}}) {
    for (const std::uint32_t rate : {0u, 200u, 1000u}) {
      SCOPED_TRACE(std::to_string(rate) + " a second, waits late by " +
                   std::to_string(lateNs) + " ns");
      const Simulation run = Simulate(
          With(50, rate), std::vector<Script>(40, Script{"reply:1"}), -1, lateNs);
      ASSERT_EQ(run.sends.size(), 40u);
      for (std::size_t i = 0; i < run.sends.size(); ++i) {
        EXPECT_EQ(run.sends[i].host, i);
        EXPECT_EQ(run.sends[i].atMs,
                  rate == 0 ? 0 : static_cast<long long>(i * 1000 / rate));
      }
    }
  }
}

// Two sender threads share the rate: each sends at half the rate, taking
// a beat's worth of hosts at a time (5 at 500 a second), so the threads
// take turns along the list: hosts 0-4 from one, 5-9 from the other, both
// from 0 ms a request every 2 ms, then 10-14 and 15-19 from 10 ms, and so
// on. Together the list leaves at the rate; a late wake-up is made up as
// with one.
TEST(SweepScript, ThreadsShareTheRate) {
  for (const std::uint64_t lateNs : {std::uint64_t{0}, std::uint64_t{300'000}}) {
    SCOPED_TRACE(lateNs);
    const Simulation run =
        SimulateOnThreads(With(50, 1000), std::vector<Script>(40, Script{"reply:1"}), 2, -1,
                          lateNs);
    ASSERT_EQ(run.sends.size(), 40u);
    std::vector<long long> at(40, -1);
    for (const SentRequest& sent : run.sends) at[sent.host] = sent.atMs;
    for (std::size_t i = 0; i < at.size(); ++i) {
      EXPECT_EQ(at[i], static_cast<long long>(i / 10 * 10 + i % 5 * 2)) << i;
    }
    ASSERT_EQ(run.deliveries.size(), 40u);
    // A wake-up late by 0.3 ms reads (and times) the answer late too.
    for (const Delivered& d : run.deliveries) {
      EXPECT_EQ(d.result.roundTripUs, lateNs == 0 ? 1000u : d.result.roundTripUs);
      EXPECT_EQ(d.result.outcome, roEcho);
    }
  }
}

// A list longer than the block a thread takes at a time (1,024 without a
// rate): the threads take turns along it (a window narrower than a block
// makes the first wait with part of its block unsent, so the second takes
// the next block meanwhile), and the records still come in list order,
// each host's the same as from one thread.
TEST(SweepScript, ThreadsTakeTheListInBlocks) {
  std::vector<Script> scripts;
  for (std::size_t i = 0; i < 2600; ++i) {
    scripts.push_back(i % 3 == 0 ? Script{"reply:3"} : i % 3 == 1 ? Script{"none"}
                                                                   : Script{"unreach:2"});
  }
  const Simulation one = Simulate(With(50, 0, 0, 600), scripts);
  const Simulation two = SimulateOnThreads(With(50, 0, 0, 600), scripts, 2);
  ASSERT_EQ(one.deliveries.size(), scripts.size());
  ASSERT_EQ(two.deliveries.size(), scripts.size());
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    ASSERT_EQ(two.deliveries[i].result, one.deliveries[i].result) << i;
  }
  EXPECT_EQ(two.sends.size(), scripts.size());
}

// A stop reaches every thread: what was sent gets its outcome, nothing
// more is sent, and the outcomes delivered are the list up to the first
// address never sent.
TEST(SweepScript, StopReachesEveryThread) {
  const Simulation run =
      SimulateOnThreads(With(100, 100, 1), std::vector<Script>(10, Script{"none"}), 2, 45);
  EXPECT_TRUE(run.stats.stopped);
  // Each thread sends one every 20 ms: at 0, 20 and 40 ms.
  ASSERT_EQ(run.sends.size(), 6u);
  ASSERT_EQ(run.deliveries.size(), 6u);
  for (std::size_t i = 0; i < run.deliveries.size(); ++i) {
    EXPECT_EQ(run.deliveries[i].result.index, i);
    EXPECT_EQ(run.deliveries[i].result.outcome, roTimedOut);
    EXPECT_EQ(run.deliveries[i].result.requests, 1);
  }
}

// Where answers carry the time they arrived, a paced sweep wakes once a
// beat (10 ms) at most: it sends what came due since (never early, at most a
// beat late, so the rate holds) and reads the answers queued meanwhile,
// each judged at its arrival: round trips exact, and one that came after
// its deadline, though read before the sweep ended the wait, a time-out.
TEST(SweepScript, StampedAnswersOnABeat) {
  constexpr long long kBeatMs = 10;
  for (const std::uint64_t lateNs : {std::uint64_t{0}, std::uint64_t{300'000}}) {
    for (const std::uint32_t rate : {200u, 1000u, 5000u}) {
      SCOPED_TRACE(std::to_string(rate) + " a second, waits late by " +
                   std::to_string(lateNs) + " ns");
      const Simulation run = Simulate(
          With(50, rate), std::vector<Script>(40, Script{"reply:1"}), -1, lateNs, true);
      ASSERT_EQ(run.sends.size(), 40u);
      for (std::size_t i = 0; i < run.sends.size(); ++i) {
        // Due at i * 1000 / rate ms; sent at atMs (whole ms) up to a beat later.
        const auto dueTimesRate = static_cast<long long>(i * 1000);
        EXPECT_EQ(run.sends[i].host, i);
        EXPECT_GE(run.sends[i].atMs, dueTimesRate / rate);
        EXPECT_LT(run.sends[i].atMs * rate, dueTimesRate + kBeatMs * rate);
      }
      ASSERT_EQ(run.deliveries.size(), 40u);
      for (const Delivered& d : run.deliveries) {
        EXPECT_EQ(d.result.outcome, roEcho);
        EXPECT_EQ(d.result.roundTripUs, 1000u);
      }
      // One more: the first answer is read as it comes, before the system
      // is seen stamping arrivals.
      EXPECT_LE(run.wakes, run.deliveries.back().atMs / kBeatMs + 3);
    }
  }

  const Simulation run =
      Simulate(With(50, 1000), {{"reply:52"}, {"reply:49"}, {"unreach:20"}}, -1, 0, true);
  ASSERT_EQ(run.deliveries.size(), 3u);
  EXPECT_EQ(run.deliveries[0].result.outcome, roTimedOut);
  EXPECT_GE(run.deliveries[0].result.roundTripMs, 50u);
  EXPECT_EQ(run.deliveries[1].result.outcome, roEcho);
  EXPECT_EQ(run.deliveries[1].result.roundTripUs, 49000u);
  EXPECT_EQ(run.deliveries[2].result.outcome, roUnreachable);
  EXPECT_EQ(run.deliveries[2].result.roundTripMs, 20u);
}

// Rounds: each host once per period, overlapping the last round's waits,
// outcomes round after round in list order.
TEST(SweepScript, RoundsAPeriodApart) {
  SweepOptions options = With(250);
  options.rounds = 3;
  options.periodMs = 100;
  const Simulation run = Simulate(options, {{"reply:10"}, {"none", "reply:20"}});
  ASSERT_EQ(run.deliveries.size(), 6u);
  const TReplyOutcome want[] = {roEcho, roTimedOut, roEcho, roEcho, roEcho, roEcho};
  for (std::size_t i = 0; i < run.deliveries.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(run.deliveries[i].result.round, i / 2);
    EXPECT_EQ(run.deliveries[i].result.address, IpAddress::FromV4(HostAddress(i % 2)));
    EXPECT_EQ(run.deliveries[i].result.outcome, want[i]);
  }
  ASSERT_EQ(run.sends.size(), 6u);
  for (std::size_t i = 0; i < run.sends.size(); ++i) {
    EXPECT_EQ(run.sends[i].atMs, static_cast<long long>(i / 2 * 100));
  }
  // Round 0's silent host holds the rest back until its time-out.
  EXPECT_EQ(run.deliveries[0].atMs, 10);
  for (std::size_t i = 1; i < run.deliveries.size(); ++i) {
    EXPECT_EQ(run.deliveries[i].atMs, 250);
  }
}

// A stop sends nothing more; what was sent still gets its outcome, a retry
// due ends as a time-out, and what was never sent is not delivered.
TEST(SweepScript, StopKeepsWhatWasSent) {
  const Simulation run =
      Simulate(With(100, 100, 1), std::vector<Script>(10, Script{"none"}), 45);
  EXPECT_TRUE(run.stats.stopped);
  ASSERT_EQ(run.sends.size(), 5u);  // at 0, 10, 20, 30 and 40 ms
  ASSERT_EQ(run.deliveries.size(), 5u);
  for (std::size_t i = 0; i < run.deliveries.size(); ++i) {
    EXPECT_EQ(run.deliveries[i].result.outcome, roTimedOut);
    EXPECT_EQ(run.deliveries[i].result.requests, 1);
    EXPECT_EQ(run.deliveries[i].atMs, static_cast<long long>(i * 10 + 100));
  }
}

// A round trip runs from the request's send to its answer's arrival: the
// source's work before it (a name looked up), the IPv6 socket's opening
// and the other family's send call are no part of it, at any rate. Here
// each of them takes milliseconds, and every answer comes 3 ms after its
// request left. (Without arrival stamps an answer is timed when it is
// read, so there a send call that returns late, or a lookup while answers
// wait, counts: that case sends all at once, its lookups first.)
TEST(SweepScript, RoundTripsCountOnlyTheNetwork) {
  const struct {
    std::uint32_t rate;
    bool stamped;
    std::uint64_t sendReturnsNs;
  } cases[] = {{0, true, 2 * kNsPerMs}, {1000, true, 2 * kNsPerMs}, {0, false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " a second" + (c.stamped ? ", stamped" : ""));
    auto owned = std::make_unique<ScriptedNetwork>(std::vector<Script>(6, {"reply:3"}));
    ScriptedNetwork& network = *owned;
    network.stamped = c.stamped;
    network.offersV6 = true;
    network.openNs = 9 * kNsPerMs;
    network.sendReturnsNs = c.sendReturnsNs;
    Sweep sweep(With(1000, c.rate), std::move(owned), [&network] { return network.nowNs; });
    const std::vector<IpAddress> list{
        *IpAddress::Parse(HostText6(0)), *IpAddress::Parse(HostText6(1)),
        IpAddress::FromV4(HostAddress(2)), *IpAddress::Parse(HostText6(3)),
        IpAddress::FromV4(HostAddress(4)), IpAddress::FromV4(HostAddress(5))};
    const SweepSource lookups = [&, inner = AddressList(list)](IpAddress& a) mutable {
      network.nowNs += kNsPerMs;  // each item looked up
      return inner(a);
    };
    std::vector<SweepResult> results;
    sweep.Run(lookups, [&](const SweepResult& r) { results.push_back(r); });
    ASSERT_EQ(results.size(), list.size());
    for (const SweepResult& r : results) {
      SCOPED_TRACE(r.address.ToString());
      EXPECT_EQ(r.outcome, roEcho);
      EXPECT_EQ(r.roundTripUs, 3000u);
      EXPECT_EQ(r.roundTripMs, 3u);
    }
  }
}

// While a long list is sent without a pause, answers may wait in the queue
// only once they carry the time they arrived. A socket asked for stamps with
// its first datagram read times the answers before it as they are read, so
// those are read as they come. Each send call here returns 1 ms after its
// requests left, and every answer comes 4 ms after its request: a whole
// number of the sweep's sending turns, so an answer read as it comes is
// read the moment it arrives.
TEST(SweepScript, AnswersWaitQueuedOnlyWhenStamped) {
  for (const bool onceRead : {true, false}) {
    SCOPED_TRACE(onceRead ? "stamps from the first read" : "stamps from the start");
    auto owned = std::make_unique<ScriptedNetwork>(std::vector<Script>(1500, {"reply:4"}));
    ScriptedNetwork& network = *owned;
    network.stamped = true;
    network.stampsOnceRead = onceRead;
    network.receiveBufferBytes = 8 << 20;  // room for what comes meanwhile
    network.sendReturnsNs = kNsPerMs;
    Sweep sweep(With(1000), std::move(owned), [&network] { return network.nowNs; });
    std::vector<IpAddress::V4Bytes> hosts;
    for (std::size_t i = 0; i < 1500; ++i) hosts.push_back(HostAddress(i));
    std::size_t delivered = 0;
    sweep.Run(AddressList(hosts), [&](const SweepResult& r) {
      ++delivered;
      EXPECT_EQ(r.outcome, roEcho) << r.index;
      EXPECT_EQ(r.roundTripUs, 4000u) << r.index;
    });
    EXPECT_EQ(delivered, hosts.size());
  }
}

// Echo replies after an address's outcome are told apart, never taken as
// a second answer or as the answer of a later request: a duplicate of an
// answered request, and an answer after its request's time-out, whether
// its address is delivered already or still waits behind a slower one.
TEST(SweepScript, DuplicateAndLateEchoesAreToldNotTaken) {
  SweepOptions options = With(1000);
  options.rounds = 20;  // to 2.9 s: the late answers of rounds 0 to 14 come by the end
  options.periodMs = 100;
  for (const bool stamped : {false, true}) {
    std::vector<SweepExtraEcho> extras;
    const Simulation run = Simulate(
        options, {Script{"dup:5"}, Script{"reply:1500"}, Script{"reply:5"}, Script{"none"}},
        -1, 0, stamped, &extras);
    ASSERT_EQ(run.deliveries.size(), 80u);
    for (const Delivered& d : run.deliveries) {
      const std::size_t host = d.result.index % 4;
      EXPECT_EQ(d.result.outcome, host == 0 || host == 2 ? roEcho : roTimedOut) << host;
      if (d.result.outcome == roEcho) {
        EXPECT_EQ(d.result.roundTripUs, 5000u);
        EXPECT_EQ(d.result.ttl, 64);
        EXPECT_EQ(d.result.icmpType, 0);
      }
    }
    EXPECT_EQ(run.stats.duplicates, 20u);
    EXPECT_EQ(run.stats.lateAnswers, 15u);
    ASSERT_EQ(extras.size(), 35u);
    for (const SweepExtraEcho& e : extras) {
      const std::size_t host = e.index % 4;
      ASSERT_TRUE(host == 0 || host == 1) << e.index;
      EXPECT_EQ(e.address.ToString(), HostText(host));
      EXPECT_EQ(e.duplicate, host == 0);
      EXPECT_EQ(e.roundTripUs, host == 0 ? 5000u : 1'500'000u);
      EXPECT_EQ(e.ttl, 64);
    }
  }
}

// Stopped at once (drainOnStop off): the answers that came before the stop
// count, and every request still out ends at the stop as a time-out of the
// time it waited, delivered in list order; no retry goes out.
TEST(SweepScript, StopAtOnceEndsTheWaits) {
  SweepOptions options = With(100, 100, 1);
  options.drainOnStop = false;
  std::vector<Script> scripts = {{"reply:2"}, {"reply:5"}, {"none"}, {"reply:1"}, {"reply:10"}};
  scripts.resize(10, Script{"none"});
  const Simulation run = Simulate(options, scripts, 45);
  EXPECT_TRUE(run.stats.stopped);
  ASSERT_EQ(run.sends.size(), 5u);  // at 0, 10, 20, 30 and 40 ms
  const Expected expected[] = {{roEcho, 1, 2, 2},
                               {roEcho, 1, 5, 15},
                               {roTimedOut, 1, 25, 45},
                               {roEcho, 1, 1, 45},
                               {roTimedOut, 1, 5, 45}};
  ASSERT_EQ(run.deliveries.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(run.deliveries[i].result.outcome, expected[i].outcome);
    EXPECT_EQ(run.deliveries[i].result.requests, expected[i].requests);
    EXPECT_EQ(run.deliveries[i].result.roundTripMs, expected[i].roundTripMs);
    EXPECT_EQ(run.deliveries[i].atMs, expected[i].deliveredAtMs);
  }
}

// A network without IPv6 (its socket refused): each IPv6 address of the
// list ends as the refusal's error (10047) in its place, nothing is sent
// for it (its bytes must never pass for an IPv4 destination), and the IPv4
// addresses around go on.
TEST(SweepScript, RefusedIpv6SocketEndsEachIpv6Address) {
  auto owned = std::make_unique<ScriptedNetwork>(std::vector<Script>(2, Script{"reply:1"}));
  ScriptedNetwork& network = *owned;
  Sweep sweep(With(100), std::move(owned), [&network] { return network.nowNs; });
  std::vector<SweepResult> results;
  sweep.Run(AddressList({IpAddress::FromV4(HostAddress(0)), *IpAddress::Parse("2001:db8::1"),
                         IpAddress::FromV4(HostAddress(1)), *IpAddress::Parse("::1")}),
            [&](const SweepResult& r) { results.push_back(r); });
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[0].outcome, roEcho);
  EXPECT_EQ(results[2].outcome, roEcho);
  for (const std::size_t i : {1u, 3u}) {
    EXPECT_EQ(results[i].outcome, roError);
    EXPECT_EQ(results[i].errorCode, 10047);
    EXPECT_EQ(results[i].requests, 0);
  }
  EXPECT_EQ(results[1].address.ToString(), "2001:db8::1");
  EXPECT_EQ(results[3].address.ToString(), "::1");
  ASSERT_EQ(network.sends.size(), 2u);
  EXPECT_EQ(network.sends[1].host, 1u);
}

}  // namespace
}  // namespace batchping
