// Whole sweeps from a client namespace to the scripted ICMP peer, which
// owns 192.0.2.64/26 and 2001:db8:1::/112 and answers each address by its
// own script: what is credited (over both kinds of socket, in both
// families), in what order outcomes come, and retries.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <tuple>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/HangGuard.h"
#include "tests/support/SweepSources.h"
#include "tests/support/Netns.h"
#include "tests/support/SocketKinds.h"
#include "tests/sweep/SweepHarness.h"

namespace batchping {
namespace {

constexpr int kPeerTtl = 77;

// Runs tc(8) inside ns.
void RunTc(const netns::Namespace& ns, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/usr/sbin/ip", "netns", "exec", ns.Name(),
                                "/usr/sbin/tc"};
  argv.insert(argv.end(), args.begin(), args.end());
  netns::Process tc(nullptr, argv);
  ASSERT_EQ(tc.Wait(kHangGuardMs), 0) << "tc failed";
}

// The peer's i-th address: 192.0.2.64 + i, or 2001:db8:1::40 + i.
std::string Host(int i, IpFamily family = IpFamily::V4) {
  if (family == IpFamily::V4) return "192.0.2." + std::to_string(64 + i);
  char text[32];
  std::snprintf(text, sizeof text, "2001:db8:1::%x", 0x40 + i);
  return text;
}

class SweepPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_NETNS();
    link_.emplace();
    link_->peer.Ip({"route", "add", "local", "192.0.2.64/26", "dev", "lo"});
    link_->peer.Ip({"-6", "route", "add", "local", "2001:db8:1::/112", "dev", "lo"});
    link_->client.Ip({"-6", "route", "add", "2001:db8:1::/112", "via",
                      netns::PeerLink::kPeerAddress6});
    link_->client.AllowPingSockets();
  }
  // One "ADDRESS=SCRIPTS" per host; the peer ends once `requests` came.
  std::unique_ptr<netns::Process> StartPeer(const std::vector<std::string>& scripts,
                                            int requests, IpFamily family = IpFamily::V4) {
    std::vector<std::string> args{
        "--ttl",      std::to_string(kPeerTtl), "--deadline-ms", std::to_string(kHangGuardMs),
        "--requests", std::to_string(requests), "--by-address"};
    if (family == IpFamily::V6) args.insert(args.begin(), "--ipv6");
    for (std::size_t i = 0; i < scripts.size(); ++i) {
      args.push_back(Host(static_cast<int>(i), family) + "=" + scripts[i]);
    }
    return link_->StartPeer(args);
  }
  static std::vector<std::string> Hosts(std::size_t n, IpFamily family = IpFamily::V4) {
    std::vector<std::string> hosts;
    for (std::size_t i = 0; i < n; ++i) hosts.push_back(Host(static_cast<int>(i), family));
    return hosts;
  }

  std::optional<netns::PeerLink> link_;
};

// The cases that judge answers run over a raw and a datagram socket.
class SweepPeerKinds : public SweepPeer,
                       public ::testing::WithParamInterface<SocketKind> {
 protected:
  SweepOptions Options(int timeoutMs) const {
    SweepOptions options;
    options.timeoutMs = timeoutMs;
    options.socket.kind = GetParam();
    return options;
  }
};
INSTANTIATE_TEST_SUITE_P(Kinds, SweepPeerKinds, ::testing::ValuesIn(kBothSocketKinds),
                         [](const auto& p) { return KindName(p.param); });

// Every address delivered once, in list order, for the address asked.
void ExpectInListOrder(const SweepRecordings& r, const std::vector<std::string>& hosts) {
  ASSERT_EQ(r.deliveries.size(), hosts.size());
  EXPECT_EQ(r.returned, hosts.size());
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    EXPECT_EQ(r.deliveries[i].result.index, i);
    EXPECT_EQ(Text(r.deliveries[i].result.address), hosts[i]);
  }
}

struct MatchCase {
  const char* script;
  TReplyOutcome outcome;
  std::uint8_t icmpType;   // IPv4's
  std::uint8_t icmpType6;  // ICMPv6's
  int errorCode;
  unsigned minRoundTripMs;  // the answer is the one the script sends last
  bool v4Only = false;      // redirects: IPv4's
};

// Long beside the scripts' waits (100 ms), short beside the late answer's
// (wait:3000), so neither side depends on how busy the machine is.
constexpr int kMatchTimeoutMs = 1500;

// Host i answers with script i; all are in flight at once, so an answer
// credited to the wrong address would show. The neighbour of a host (its
// address + 1) is the next host of the list.
const MatchCase kMatchCases[] = {
    {"reply", roEcho, 0, 129, 0, 0},
    {"wrong-seq+foreign+wait:100+reply", roEcho, 0, 129, 0, 90},
    {"foreign-unreach+redirect-other+wait:100+reply", roEcho, 0, 129, 0, 90, true},
    {"redirect+wait:100+reply", roEcho, 0, 129, 0, 90, true},
    {"foreign-unreach+wait:100+reply", roEcho, 0, 129, 0, 90},
    {"oversize-foreign+request-back+wait:100+reply", roEcho, 0, 129, 0, 90},
    {"reply+reply+reply", roEcho, 0, 129, 0, 0},
    {"forge:300+wait:100+reply", roEcho, 0, 129, 0, 90},
    {"forge-seq:300+wait:100+reply", roEcho, 0, 129, 0, 90},
    {"unreach", roUnreachable, 3, 1, 0, 0},
    {"too-big", roUnreachable, 3, 2, 0, 0},
    {"wait:100+ttl-exceeded", roTtlExpired, 11, 3, 0, 90},
    {"param-problem+wait:100+reply", roError, 12, 4, kNonEchoTypeResponse, 0},
    {"oversize+wait:100+reply", roError, 0, 129, 10040, 0},
    {"from-neighbour", roTimedOut, 0, 0, 0, kMatchTimeoutMs - 10},
    {"from-other", roTimedOut, 0, 0, 0, kMatchTimeoutMs - 10},
    {"other-data", roTimedOut, 0, 0, 0, kMatchTimeoutMs - 10},
    {"unreach-elsewhere", roTimedOut, 0, 0, 0, kMatchTimeoutMs - 10},
    {"forge:300", roTimedOut, 0, 0, 0, kMatchTimeoutMs - 10},
    {"forge-seq:300", roTimedOut, 0, 0, 0, kMatchTimeoutMs - 10},
    {"wait:3000+reply", roTimedOut, 0, 0, 0, kMatchTimeoutMs - 10},
    {"none", roTimedOut, 0, 0, 0, kMatchTimeoutMs - 10},
};

// The matching cases over each socket kind and family.
class SweepPeerFamilies
    : public SweepPeer,
      public ::testing::WithParamInterface<std::tuple<SocketKind, IpFamily>> {};
INSTANTIATE_TEST_SUITE_P(
    KindsAndFamilies, SweepPeerFamilies,
    ::testing::Combine(::testing::ValuesIn(kBothSocketKinds),
                       ::testing::Values(IpFamily::V4, IpFamily::V6)),
    [](const auto& p) {
      return KindName(std::get<0>(p.param)) +
             (std::get<1>(p.param) == IpFamily::V4 ? "IPv4" : "IPv6");
    });

TEST_P(SweepPeerFamilies, CreditsOnlyTheAnswerToEachAddress) {
  const auto [kind, family] = GetParam();
  std::vector<const MatchCase*> cases;
  std::vector<std::string> scripts;
  for (const MatchCase& c : kMatchCases) {
    if (c.v4Only && family == IpFamily::V6) continue;
    cases.push_back(&c);
    scripts.push_back(c.script);
  }
  const std::vector<std::string> hosts = Hosts(scripts.size(), family);
  // On one thread, and on three sender threads with sockets of their own,
  // each of which reads (raw) or may get (datagram) the others' answers and
  // the forged and late ones among them: the same records.
  for (const unsigned threads : {1u, 3u}) {
    SCOPED_TRACE(std::to_string(threads) + " thread(s)");
    auto peer = StartPeer(scripts, static_cast<int>(hosts.size()), family);
    SweepOptions options;
    options.timeoutMs = kMatchTimeoutMs;
    options.socket.kind = kind;
    options.threads = threads;
    const SweepRecordings r = SweepFrom(link_->client, options, hosts);
    EXPECT_EQ(r.stats.socketKind, kind);
    ExpectInListOrder(r, hosts);
    int answered = 0;
    for (std::size_t i = 0; i < r.deliveries.size(); ++i) {
      const MatchCase& c = *cases[i];
      const SweepResult& got = r.deliveries[i].result;
      SCOPED_TRACE(c.script);
      EXPECT_EQ(got.outcome, c.outcome);
      EXPECT_EQ(got.icmpType, family == IpFamily::V4 ? c.icmpType : c.icmpType6);
      EXPECT_EQ(got.errorCode, c.errorCode);
      EXPECT_GE(got.roundTripMs, c.minRoundTripMs);
      if (c.outcome != roTimedOut) {
        EXPECT_LT(got.roundTripMs, static_cast<unsigned>(kMatchTimeoutMs));
      }
      EXPECT_EQ(got.requests, 1);
      if (c.outcome != roTimedOut) ++answered;
    }
    EXPECT_EQ(r.stats.answers, static_cast<std::uint64_t>(answered));
    EXPECT_EQ(r.stats.requestsSent, hosts.size());
    EXPECT_EQ(r.stats.kernelDrops, 0u);
    EXPECT_EQ(peer->Wait(kHangGuardMs), 0);
  }
}

// Every host is flooded with forged replies from its own address, with
// random identifiers and sequences or (all that reaches a datagram socket)
// with the request's identifier; only half of them also answer. No silent
// host is credited, no answer is lost.
TEST_P(SweepPeerKinds, FloodOfForgedRepliesCreditsNothingAndLosesNothing) {
  constexpr int kHosts = 40;
  std::vector<std::string> scripts;
  for (int i = 0; i < kHosts; ++i) {
    scripts.push_back(i % 2 == 0 ? "forge:200+forge-seq:200+wait:50+forge-seq:200"
                                 : "forge:200+forge-seq:200+wait:50+reply+forge-seq:200");
  }
  const std::vector<std::string> hosts = Hosts(kHosts);
  auto peer = StartPeer(scripts, kHosts);
  const SweepRecordings r = SweepFrom(link_->client, Options(3000), hosts);
  ExpectInListOrder(r, hosts);
  for (int i = 0; i < kHosts; ++i) {
    EXPECT_EQ(r.deliveries[static_cast<std::size_t>(i)].result.outcome,
              i % 2 == 0 ? roTimedOut : roEcho)
        << hosts[static_cast<std::size_t>(i)];
  }
  // Every request's forged sequences reach the sweep, whatever the socket.
  EXPECT_GE(r.stats.datagramsReceived, 400u * kHosts);
  EXPECT_EQ(r.stats.answers, static_cast<std::uint64_t>(kHosts / 2));
  EXPECT_EQ(peer->Wait(kHangGuardMs), 0);
}

// The first hosts answer at once; host 4 holds its answer until they have
// been delivered and every later host has answered, those in reverse order
// with growing delays (the last host first, after 200 ms). Outcomes come in
// list order, each once all earlier ones are known: the first ones before
// host 4's answer came (their delivery releases it: a sweep that waited for
// it would leave it to time out), the rest only after it, each with its own
// round trip, shorter than host 4's that it waited for.
TEST_F(SweepPeer, DeliversInListOrderAsSoonAsEarlierOnesAreKnown) {
  constexpr int kPrompt = 4, kReversed = 8, kStepMs = 200;
  std::vector<std::string> scripts(kPrompt, "reply");
  scripts.push_back("hold+reply");
  for (int k = 0; k < kReversed; ++k) {
    scripts.push_back("wait:" + std::to_string((kReversed - k) * kStepMs) + "+reply");
  }
  const std::vector<std::string> hosts = Hosts(scripts.size());
  auto peer = StartPeer(scripts, static_cast<int>(hosts.size()));
  netns::IcmpWatch answers(link_->client, 0);  // echo replies reaching the client
  SweepOptions options;
  options.timeoutMs = kHangGuardMs;  // every host answers
  int delivered = 0;
  const SweepRecordings r = SweepFrom(link_->client, options, hosts, [&](const Delivery&) {
    if (++delivered != kPrompt) return;
    ASSERT_TRUE(answers.WaitFor(kPrompt + kReversed));
    peer->Write("go\n");
  });
  ExpectInListOrder(r, hosts);

  for (int i = 0; i < kPrompt; ++i) {
    EXPECT_EQ(r.deliveries[static_cast<std::size_t>(i)].result.outcome, roEcho)
        << hosts[static_cast<std::size_t>(i)];
  }
  const SweepResult& held = r.deliveries[kPrompt].result;
  EXPECT_EQ(held.outcome, roEcho);
  EXPECT_GE(held.roundTripMs, static_cast<unsigned>(kReversed * kStepMs - 5));
  for (int k = 0; k < kReversed; ++k) {
    const Delivery& d = r.deliveries[static_cast<std::size_t>(kPrompt + 1 + k)];
    SCOPED_TRACE(hosts[static_cast<std::size_t>(kPrompt + 1 + k)]);
    EXPECT_EQ(d.result.outcome, roEcho);
    // Its own round trip, though it waited for host 4.
    const unsigned own = static_cast<unsigned>((kReversed - k) * kStepMs);
    EXPECT_GE(d.result.roundTripMs, own - 5);
    EXPECT_LT(d.result.roundTripUs, held.roundTripUs);
    EXPECT_GE(d.atMs + 1, held.roundTripMs);
  }
  EXPECT_EQ(peer->Wait(kHangGuardMs), 0);
}

// A silent host is asked again with the whole time-out each time; the
// first answer to any of its requests counts, a late one included, and its
// round trip runs from the request it answers. The scripts' waits lie far
// from the time-outs' ends, on either side.
TEST_F(SweepPeer, RetriesAskSilentHostsAgainAndTakeTheFirstAnswer) {
  constexpr int kTimeoutMs = 1000;
  const std::vector<std::string> scripts = {
      "none,reply",                // answers the second request
      "none",                      // never answers: three requests
      "wait:1500+reply,none",      // the first request answered late
      "reply",                     // at once: asked once
      "none,none,wait:100+reply"   // answers the last request
  };
  const std::vector<std::string> hosts = Hosts(scripts.size());
  auto peer = StartPeer(scripts, 2 + 3 + 2 + 1 + 3);
  SweepOptions options;
  options.timeoutMs = kTimeoutMs;
  options.retries = 2;
  const SweepRecordings r = SweepFrom(link_->client, options, hosts);
  ExpectInListOrder(r, hosts);

  struct Expected {
    TReplyOutcome outcome;
    int requests;
    unsigned minRoundTripMs;
  };
  const Expected expected[] = {
      {roEcho, 2, 0}, {roTimedOut, 3, kTimeoutMs - 10}, {roEcho, 2, 1490},
      {roEcho, 1, 0}, {roEcho, 3, 90},
  };
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    SCOPED_TRACE(scripts[i]);
    const SweepResult& got = r.deliveries[i].result;
    EXPECT_EQ(got.outcome, expected[i].outcome);
    EXPECT_EQ(got.requests, expected[i].requests);
    EXPECT_GE(got.roundTripMs, expected[i].minRoundTripMs);
  }
  // An answer counts within the time-out of the request it answers: the
  // late one's from the first request, before the second one's ended.
  EXPECT_LT(r.deliveries[0].result.roundTripMs, static_cast<unsigned>(kTimeoutMs));
  EXPECT_LT(r.deliveries[2].result.roundTripMs, 2u * kTimeoutMs);
  EXPECT_LT(r.deliveries[3].result.roundTripMs, static_cast<unsigned>(kTimeoutMs));
  EXPECT_LT(r.deliveries[4].result.roundTripMs, static_cast<unsigned>(kTimeoutMs));
  // The silent host took three whole time-outs.
  EXPECT_GE(r.deliveries[1].atMs, 3 * kTimeoutMs - 10);
  EXPECT_EQ(r.stats.requestsSent, 11u);
  EXPECT_EQ(peer->Wait(kHangGuardMs), 0);
}

// Rounds: every address is probed once a round, the period shorter than the
// time-out so that rounds overlap, each probe with an outcome of its own,
// round after round in list order; a late answer goes to the probe it
// answers, and the round trip is in microseconds too. When each round
// starts is the scripted clock's to check (SweepScript.RoundsAPeriodApart):
// here it would be a bound on a busy machine's time.
TEST_P(SweepPeerKinds, RoundsProbeEveryAddressOncePerPeriod) {
  constexpr int kRounds = 4, kPeriodMs = 150, kTimeoutMs = 1000;
  const std::vector<std::string> scripts = {
      "reply",                // every probe answered
      "reply,none",           // the first probe only
      "none,reply",           // every probe but the first
      "wait:400+reply,none",  // the first, after the second and third were sent
  };
  const std::vector<std::string> hosts = Hosts(scripts.size());
  auto peer = StartPeer(scripts, kRounds * static_cast<int>(hosts.size()));
  SweepOptions options = Options(kTimeoutMs);
  options.rounds = kRounds;
  options.periodMs = kPeriodMs;
  const SweepRecordings r = SweepFrom(link_->client, options, hosts);

  const std::vector<std::vector<TReplyOutcome>> want = {
      {roEcho, roEcho, roEcho, roEcho},
      {roEcho, roTimedOut, roTimedOut, roTimedOut},
      {roTimedOut, roEcho, roEcho, roEcho},
      {roEcho, roTimedOut, roTimedOut, roTimedOut},
  };
  ASSERT_EQ(r.deliveries.size(), kRounds * hosts.size());
  EXPECT_EQ(r.returned, r.deliveries.size());
  for (std::size_t i = 0; i < r.deliveries.size(); ++i) {
    const SweepResult& got = r.deliveries[i].result;
    const std::size_t host = i % hosts.size();
    SCOPED_TRACE(scripts[host] + " round " + std::to_string(i / hosts.size()));
    EXPECT_EQ(got.index, i);
    EXPECT_EQ(got.round, i / hosts.size());
    EXPECT_EQ(Text(got.address), hosts[host]);
    EXPECT_EQ(got.outcome, want[host][i / hosts.size()]);
    if (got.outcome == roEcho) {
      EXPECT_LE(got.roundTripUs / 1000, got.roundTripMs);
      EXPECT_LE(got.roundTripMs, got.roundTripUs / 1000 + 1);
    }
  }
  // The late answer is timed from the first probe it answers.
  EXPECT_GE(r.deliveries[3].result.roundTripMs, 390u);
  EXPECT_EQ(r.stats.requestsSent, kRounds * hosts.size());
  EXPECT_EQ(peer->Wait(kHangGuardMs), 0);
}

// The client's link sends some 60 requests a second (a token bucket on
// its interface), and its socket holds only about 16: sends find no room,
// the sweep waits for it and loses nothing. Then, on a link four times
// slower, with hosts that answer only a second request, a stop once the
// first of their requests reached the peer (a raw socket of the test's own
// there sees it), while first requests and retries wait to go out,
// delivers only the hosts asked and ends those due to be asked again as
// time-outs.
TEST_F(SweepPeer, FullSendBufferWaitsAndStopForgetsWhatDidNotGo) {
  const netns::Namespace& client = link_->client;
  // One neighbour for all hosts, resolved before the link is slowed.
  client.Ip({"route", "add", "192.0.2.64/26", "via", netns::PeerLink::kPeerAddress});
  const std::vector<std::string> hosts = Hosts(64);
  const std::vector<std::string> first(hosts.begin(), hosts.begin() + 32);
  std::vector<std::string> args{"--deadline-ms", std::to_string(kHangGuardMs), "--by-address"};
  for (const std::string& h : first) args.push_back(h + "=reply");
  args.push_back("*=none,reply");
  auto peer = link_->StartPeer(args);
  {
    SweepOptions warm;
    warm.timeoutMs = 100;
    warm.retries = 1;
    SweepFrom(client, warm, {netns::PeerLink::kPeerAddress});
  }
  RunTc(client, {"qdisc", "add", "dev", "veth0", "root", "tbf", "rate", "32kbit", "burst",
                 "200", "limit", "100000"});

  SweepOptions options;
  options.timeoutMs = 2000;
  options.socket.sendBufferBytes = 1;  // the kernel's least
  const SweepRecordings all = SweepFrom(client, options, first);
  ExpectInListOrder(all, first);
  for (const Delivery& d : all.deliveries) EXPECT_EQ(d.result.outcome, roEcho);
  EXPECT_GT(all.stats.sendWaits, 0u);
  EXPECT_EQ(all.stats.requestsSent, first.size());

  RunTc(client, {"qdisc", "change", "dev", "veth0", "root", "tbf", "rate", "8kbit",
                 "burst", "200", "limit", "100000"});
  options.timeoutMs = 100;
  options.retries = 1;
  Sweep sweep(options);
  netns::IcmpWatch watch(link_->peer);
  bool seen = false;
  std::thread stopper([&] {
    seen = watch.WaitFor(1, hosts[first.size()]);
    sweep.RequestStop();
  });
  std::vector<IpAddress::V4Bytes> second;
  for (std::size_t i = first.size(); i < hosts.size(); ++i) {
    second.push_back(TIdStack::DottedQuadBytes(hosts[i]));
  }
  const SweepRecordings cut = SweepFrom(client, sweep, AddressList(second));
  stopper.join();
  EXPECT_TRUE(seen);
  EXPECT_TRUE(cut.stats.stopped);
  EXPECT_GT(cut.deliveries.size(), 0u);
  EXPECT_LT(cut.deliveries.size(), second.size());
  EXPECT_GT(cut.pulled, cut.deliveries.size());  // taken, never sent, not delivered
  std::uint64_t requests = 0;
  for (std::size_t i = 0; i < cut.deliveries.size(); ++i) {
    const SweepResult& got = cut.deliveries[i].result;
    EXPECT_EQ(got.index, i);
    EXPECT_GE(got.requests, 1);
    EXPECT_EQ(got.outcome, got.requests == 2 ? roEcho : roTimedOut);
    requests += got.requests;
  }
  EXPECT_EQ(requests, cut.stats.requestsSent);  // nothing sent for an undelivered host
}

}  // namespace
}  // namespace batchping
