// PingHost end to end, from a client namespace to the scripted ICMP peer
// (kernel echo off) and to a namespace router without a route onward.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <ostream>
#include <thread>
#include <vector>

#include "echo/IcmpClient.h"
#include "tests/support/Netns.h"

using namespace batchping;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPeerTtl = 77;  // not a common default, so the field is really read

struct Exchange {
  std::vector<TReplyStatus> replies;  // every OnReply raised
  long long elapsedMs = 0;            // wall time of the PingHost call
};

// Pings host from inside ns with client, counting OnReply calls.
Exchange PingFrom(const netns::Namespace& ns, TIdIcmpClient& client,
                  const std::string& host, int timeoutMs) {
  Exchange e;
  client.SetHost(host);
  client.SetReceiveTimeout(timeoutMs);
  client.SetOnReply(
      [&e](TIdComponent&, const TReplyStatus& r) { e.replies.push_back(r); });
  netns::ScopedEnter inside(ns);
  const auto start = Clock::now();
  try {
    client.PingHost();
  } catch (...) {
    e.elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start)
            .count();
    throw;
  }
  e.elapsedMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  return e;
}

class EchoPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_NETNS();
    link_.emplace();
  }
  std::unique_ptr<netns::Process> StartPeer(std::vector<std::string> scripts) {
    std::vector<std::string> args{"--ttl", std::to_string(kPeerTtl)};
    args.insert(args.end(), scripts.begin(), scripts.end());
    return link_->StartPeer(args);
  }
  Exchange Ping(int timeoutMs) {
    return PingFrom(link_->client, client_, netns::PeerLink::kPeerAddress, timeoutMs);
  }

  std::optional<netns::PeerLink> link_;
  TIdIcmpClient client_;
};

TEST_F(EchoPeer, DelayedReplyIsDecodedFromTheWire) {
  auto peer = StartPeer({"wait:150+reply"});
  const Exchange e = Ping(2000);
  ASSERT_EQ(e.replies.size(), 1u);
  const TReplyStatus& r = e.replies[0];
  EXPECT_EQ(r.Outcome, roEcho);
  EXPECT_EQ(r.SourceAddress, netns::PeerLink::kPeerAddress);
  EXPECT_EQ(r.ReceivedBytes, 72);
  EXPECT_EQ(r.IcmpType, 0);
  EXPECT_EQ(r.Ttl, kPeerTtl);
  EXPECT_EQ(r.Sequence, 3489);
  EXPECT_GE(r.RoundTripMs, 140u);
  EXPECT_LT(r.RoundTripMs, 2000u);

  // What the peer saw: identifier (low 16 bits of the pid) and sequence
  // 3489, both low byte first.
  const unsigned id = static_cast<unsigned>(::getpid()) & 0xFFFF;
  char expected[32];
  std::snprintf(expected, sizeof expected, "request %02x%02x a10d", id & 0xFF, id >> 8);
  EXPECT_EQ(peer->ReadLine(1000), std::string(expected));
  EXPECT_EQ(peer->Wait(5000), 0);
  EXPECT_EQ(client_.CurrentSequence(), 3490);
  EXPECT_FALSE(client_.RawSocket.HandleAllocated());
}

struct ScriptCase {
  const char* name;
  const char* script;
  TReplyOutcome outcome;
  std::uint8_t icmpType;
  int receivedBytes;
  unsigned minRoundTripMs;  // the answer must not be one sent before the wait
};

void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.script; }

class EchoPeerScripts : public EchoPeer,
                        public ::testing::WithParamInterface<ScriptCase> {};

// Each script's first answers do not concern the request (or are not the
// answer) and are dropped; the last one decides the outcome.
TEST_P(EchoPeerScripts, MatchesOnlyWhatConcernsTheRequest) {
  const ScriptCase& c = GetParam();
  auto peer = StartPeer({c.script});
  const Exchange e = Ping(c.outcome == roTimedOut ? 400 : 3000);
  ASSERT_EQ(e.replies.size(), 1u);
  const TReplyStatus& r = e.replies[0];
  EXPECT_EQ(r.Outcome, c.outcome);
  EXPECT_EQ(r.IcmpType, c.icmpType);
  EXPECT_EQ(r.ReceivedBytes, c.receivedBytes);
  EXPECT_EQ(r.Sequence, 3489);
  EXPECT_GE(r.RoundTripMs, c.minRoundTripMs);
  if (c.outcome == roTimedOut) {
    EXPECT_EQ(r.SourceAddress, "0.0.0.0");
    EXPECT_EQ(r.Ttl, 0);
  } else {
    EXPECT_EQ(r.SourceAddress, netns::PeerLink::kPeerAddress);
    EXPECT_EQ(r.Ttl, kPeerTtl);
  }
  EXPECT_EQ(peer->Wait(5000), 0);
}

// An error message is 20 (IP) + 8 (ICMP) + 20 + 8 (quoted request) bytes.
// Time-outs: nothing that arrived answers the request, whatever it carries.
const ScriptCase kScripts[] = {
    {"WrongSequenceFirst", "wrong-seq+wait:100+reply", roEcho, 0, 72, 90},
    {"ForeignRepliesFirst", "foreign+foreign-unreach+wait:100+foreign+reply", roEcho, 0,
     72, 90},
    {"UnrelatedRedirectFirst", "redirect-other+wait:100+reply", roEcho, 0, 72, 90},
    {"RedirectQuotingRequestFirst", "redirect+wait:100+reply", roEcho, 0, 72, 90},
    {"ForeignOversizeFirst", "oversize-foreign+wait:100+reply", roEcho, 0, 72, 90},
    {"ForgedAndAlteredFirst", "from-other+other-data+request-back+wait:100+reply", roEcho,
     0, 72, 90},
    {"UnreachableQuotingRequest", "unreach", roUnreachable, 3, 56, 0},
    {"TimeExceededQuotingRequest", "ttl-exceeded", roTtlExpired, 11, 56, 0},
    {"OnlyOthersAnswersTimeOut", "wrong-seq+foreign+foreign-unreach+redirect-other",
     roTimedOut, 0, 0, 360},
    {"ReplyFromAnotherAddressTimesOut", "from-other", roTimedOut, 0, 0, 360},
    {"ReplyWithOtherDataTimesOut", "other-data", roTimedOut, 0, 0, 360},
    {"OwnRequestSentBackTimesOut", "request-back", roTimedOut, 0, 0, 360},
    {"UnreachableForAnotherDestinationTimesOut", "unreach-elsewhere", roTimedOut, 0, 0,
     360},
};
INSTANTIATE_TEST_SUITE_P(Peer, EchoPeerScripts, ::testing::ValuesIn(kScripts),
                         [](const auto& c) { return std::string(c.param.name); });

TEST_F(EchoPeer, NoAnswerWaitsTheWholeTimeout) {
  auto peer = StartPeer({"none"});
  const Exchange e = Ping(600);
  ASSERT_EQ(e.replies.size(), 1u);
  EXPECT_EQ(e.replies[0].Outcome, roTimedOut);
  EXPECT_EQ(e.replies[0].SourceAddress, "0.0.0.0");
  EXPECT_GE(e.elapsedMs, 540);
  EXPECT_GE(e.replies[0].RoundTripMs, 540u);
}

// With the kernel's echo replies off, the only echo traffic is our own
// request looped back: never an answer, for the host's own address or
// loopback.
TEST_F(EchoPeer, OwnRequestIsNeverTheAnswer) {
  link_->client.Sysctl("net/ipv4/icmp_echo_ignore_all", "1");
  for (const char* host : {netns::PeerLink::kClientAddress, "127.0.0.1"}) {
    SCOPED_TRACE(host);
    const Exchange e = PingFrom(link_->client, client_, host, 400);
    ASSERT_EQ(e.replies.size(), 1u);
    EXPECT_EQ(e.replies[0].Outcome, roTimedOut);
    EXPECT_EQ(e.replies[0].SourceAddress, "0.0.0.0");
  }
}

struct FailingCase {
  const char* name;
  const char* script;
  const char* message;
};

void PrintTo(const FailingCase& c, std::ostream* os) { *os << c.script; }

class EchoPeerFailures : public EchoPeer,
                         public ::testing::WithParamInterface<FailingCase> {};

// An answer that concerns the request but cannot be taken fails the
// exchange. The socket is closed with it, so the reply the peer sends
// afterwards for the same (kept) sequence never reaches the next exchange,
// which times out.
TEST_P(EchoPeerFailures, FailsAndLeavesNothingBehind) {
  const FailingCase& c = GetParam();
  auto peer = StartPeer({c.script, "none"});
  try {
    Ping(2000);
    FAIL() << "no exception";
  } catch (const EIdException& e) {
    EXPECT_EQ(e.Message(), c.message);
  }
  EXPECT_EQ(client_.CurrentSequence(), 3489);
  EXPECT_FALSE(client_.RawSocket.HandleAllocated());

  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // stale reply sent
  const Exchange e = Ping(400);
  ASSERT_EQ(e.replies.size(), 1u);
  EXPECT_EQ(e.replies[0].Outcome, roTimedOut);
  EXPECT_EQ(e.replies[0].Sequence, 3489);
  EXPECT_EQ(peer->Wait(5000), 0);
}

const FailingCase kFailures[] = {
    {"ParameterProblemQuotingRequest", "param-problem+wait:100+reply",
     "Non-echo type response received"},
    {"OversizeReplyToRequest", "oversize+wait:100+reply",
     "Socket Error # 10040\r\nMessage too long."},
};
INSTANTIATE_TEST_SUITE_P(Peer, EchoPeerFailures, ::testing::ValuesIn(kFailures),
                         [](const auto& c) { return std::string(c.param.name); });

// client 198.51.100.1 -> router 198.51.100.254 (forwarding on, no route to
// 203.0.113.0/24): the router's kernel answers "net unreachable".
TEST(EchoRouter, KernelNetUnreachableFromRouter) {
  REQUIRE_NETNS();
  netns::Namespace client("client"), router("router");
  netns::Link(client, "veth0", "198.51.100.1/24", router, "veth0", "198.51.100.254/24");
  client.Ip({"route", "add", "default", "via", "198.51.100.254"});
  router.Sysctl("net/ipv4/ip_forward", "1");

  TIdIcmpClient icmp;
  const Exchange e = PingFrom(client, icmp, "203.0.113.5", 3000);
  ASSERT_EQ(e.replies.size(), 1u);
  EXPECT_EQ(e.replies[0].Outcome, roUnreachable);
  EXPECT_EQ(e.replies[0].IcmpType, 3);
  EXPECT_EQ(e.replies[0].SourceAddress, "198.51.100.254");
}

TEST(EchoRouter, SendWithoutAnyRouteFails) {
  REQUIRE_NETNS();
  netns::Namespace isolated("isolated");
  TIdIcmpClient icmp;
  try {
    PingFrom(isolated, icmp, "203.0.113.5", 1000);
    FAIL() << "no exception";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.LastError(), 10051);
    EXPECT_STREQ(e.what(), "Socket Error # 10051\r\nNetwork is unreachable.");
  }
  EXPECT_FALSE(icmp.RawSocket.HandleAllocated());
  EXPECT_EQ(icmp.CurrentSequence(), 3489);
}

}  // namespace
