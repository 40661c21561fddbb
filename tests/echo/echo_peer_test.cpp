// PingHost end to end, from a client namespace to the scripted ICMP peer
// (kernel echo off) and to a namespace router without a route onward, over
// a raw socket and over an ICMP datagram socket (forced; the client
// namespace admits root's group to datagram sockets). The same cases run
// as the user nobody, who may open only the datagram socket.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <ostream>
#include <thread>
#include <tuple>
#include <vector>

#include "echo/IcmpClient.h"
#include "tests/support/Netns.h"
#include "tests/support/SocketKinds.h"

using namespace batchping;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPeerTtl = 77;  // not a common default, so the field is really read

SocketKind KindOf(SocketKind kind) { return kind; }
template <typename Case>
SocketKind KindOf(const std::tuple<SocketKind, Case>& param) {
  return std::get<0>(param);
}
template <typename Case>
const Case& CaseOf(const std::tuple<SocketKind, Case>& param) {
  return std::get<1>(param);
}
// "<Kind>_<case name>" for a table crossed with the kinds.
template <typename Info>
std::string KindAndCaseName(const Info& info) {
  return KindName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
}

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

// The client (a fresh TIdIcmpClient forced to the parameter's socket kind)
// and a link to the peer.
template <typename Param>
class EchoPeerFixture : public ::testing::TestWithParam<Param> {
 protected:
  void SetUp() override {
    REQUIRE_NETNS();
    link_.emplace();
    link_->client.AllowPingSockets();
    client_.SetSocketPreference(Kind());
  }
  SocketKind Kind() const { return KindOf(this->GetParam()); }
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

using EchoPeer = EchoPeerFixture<SocketKind>;
INSTANTIATE_TEST_SUITE_P(Peer, EchoPeer, ::testing::ValuesIn(kBothSocketKinds),
                         [](const auto& p) { return KindName(p.param); });

TEST_P(EchoPeer, DelayedReplyIsDecodedFromTheWire) {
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

  // What the peer saw: the identifier of the request area (the low 16 bits
  // of the pid on a raw socket, the kernel's on a datagram socket) and
  // sequence 3489, both low byte first.
  const std::uint8_t* sent = client_.RequestBytes();
  char expected[32];
  std::snprintf(expected, sizeof expected, "request %02x%02x a10d", sent[4], sent[5]);
  EXPECT_EQ(peer->ReadLine(1000), std::string(expected));
  if (Kind() == SocketKind::Raw) {
    EXPECT_EQ(sent[4] | sent[5] << 8, ::getpid() & 0xFFFF);
  }
  EXPECT_EQ(client_.InternetChecksum(), 0) << "the request area is sealed as sent";
  EXPECT_EQ(peer->Wait(5000), 0);
  EXPECT_EQ(client_.CurrentSequence(), 3490);
  EXPECT_EQ(client_.SocketInUse(), Kind());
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

using EchoPeerScripts = EchoPeerFixture<std::tuple<SocketKind, ScriptCase>>;

// Each script's first answers do not concern the request (or are not the
// answer) and are dropped; the last one decides the outcome.
TEST_P(EchoPeerScripts, MatchesOnlyWhatConcernsTheRequest) {
  const ScriptCase& c = CaseOf(GetParam());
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
    {"FloodOfForgedRepliesFirst", "forge:300+forge-seq:300+wait:100+reply", roEcho, 0, 72,
     90},
    {"UnreachableQuotingRequest", "unreach", roUnreachable, 3, 56, 0},
    {"TimeExceededQuotingRequest", "ttl-exceeded", roTtlExpired, 11, 56, 0},
    {"OnlyOthersAnswersTimeOut", "wrong-seq+foreign+foreign-unreach+redirect-other",
     roTimedOut, 0, 0, 360},
    {"ReplyFromAnotherAddressTimesOut", "from-other", roTimedOut, 0, 0, 360},
    {"ReplyWithOtherDataTimesOut", "other-data", roTimedOut, 0, 0, 360},
    {"OwnRequestSentBackTimesOut", "request-back", roTimedOut, 0, 0, 360},
    {"UnreachableForAnotherDestinationTimesOut", "unreach-elsewhere", roTimedOut, 0, 0,
     360},
    {"OnlyForgedRepliesTimeOut", "forge:300+forge-seq:300", roTimedOut, 0, 0, 360},
};
INSTANTIATE_TEST_SUITE_P(Peer, EchoPeerScripts,
                         ::testing::Combine(::testing::ValuesIn(kBothSocketKinds),
                                            ::testing::ValuesIn(kScripts)),
                         [](const auto& p) { return KindAndCaseName(p); });

TEST_P(EchoPeer, NoAnswerWaitsTheWholeTimeout) {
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
TEST_P(EchoPeer, OwnRequestIsNeverTheAnswer) {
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

using EchoPeerFailures = EchoPeerFixture<std::tuple<SocketKind, FailingCase>>;

// An answer that concerns the request but cannot be taken fails the
// exchange. The socket is closed with it, so the reply the peer sends
// afterwards for the same (kept) sequence never reaches the next exchange,
// which times out.
TEST_P(EchoPeerFailures, FailsAndLeavesNothingBehind) {
  const FailingCase& c = CaseOf(GetParam());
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
INSTANTIATE_TEST_SUITE_P(Peer, EchoPeerFailures,
                         ::testing::Combine(::testing::ValuesIn(kBothSocketKinds),
                                            ::testing::ValuesIn(kFailures)),
                         [](const auto& p) { return KindAndCaseName(p); });

class EchoRouter : public ::testing::TestWithParam<SocketKind> {
 protected:
  void SetUp() override { REQUIRE_NETNS(); }
};
INSTANTIATE_TEST_SUITE_P(Router, EchoRouter, ::testing::ValuesIn(kBothSocketKinds),
                         [](const auto& p) { return KindName(p.param); });

// client 198.51.100.1 -> router 198.51.100.254 (forwarding on, no route to
// 203.0.113.0/24): the router's kernel answers "net unreachable", quoting
// the whole request (100 bytes in all).
TEST_P(EchoRouter, KernelNetUnreachableFromRouter) {
  netns::Namespace client("client"), router("router");
  netns::Link(client, "veth0", "198.51.100.1/24", router, "veth0", "198.51.100.254/24");
  client.Ip({"route", "add", "default", "via", "198.51.100.254"});
  client.AllowPingSockets();
  router.Sysctl("net/ipv4/ip_forward", "1");

  TIdIcmpClient icmp;
  icmp.SetSocketPreference(GetParam());
  const Exchange e = PingFrom(client, icmp, "203.0.113.5", 3000);
  ASSERT_EQ(e.replies.size(), 1u);
  EXPECT_EQ(e.replies[0].Outcome, roUnreachable);
  EXPECT_EQ(e.replies[0].IcmpType, 3);
  EXPECT_EQ(e.replies[0].SourceAddress, "198.51.100.254");
  EXPECT_EQ(e.replies[0].ReceivedBytes, 20 + 8 + 20 + 52);
  EXPECT_EQ(e.replies[0].Ttl, 64);
  EXPECT_EQ(icmp.SocketInUse(), GetParam());
}

TEST_P(EchoRouter, SendWithoutAnyRouteFails) {
  netns::Namespace isolated("isolated");
  isolated.AllowPingSockets();
  TIdIcmpClient icmp;
  icmp.SetSocketPreference(GetParam());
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

// The client as the user nobody (no capability, no supplementary group),
// in a child process: the client namespace's ping_group_range decides
// whether it can ping at all. ping_once prints the socket in use and the
// outcome, or the message of the exception.
struct UnprivilegedCase {
  const char* name;
  const char* groups;  // the client namespace's ping_group_range
  const char* socket;  // ping_once's socket argument
  const char* script;  // the peer's; nullptr when no request can be sent
  const char* line;    // what ping_once prints
};

void PrintTo(const UnprivilegedCase& c, std::ostream* os) { *os << c.name; }

class EchoUnprivileged : public ::testing::TestWithParam<UnprivilegedCase> {};

TEST_P(EchoUnprivileged, PingsOnlyWhereItsGroupIsAdmitted) {
  REQUIRE_NETNS();
  const UnprivilegedCase& c = GetParam();
  netns::PeerLink link;
  link.client.AllowPingSockets(c.groups);
  std::unique_ptr<netns::Process> peer;
  if (c.script != nullptr) {
    peer = link.StartPeer({"--ttl", std::to_string(kPeerTtl), c.script});
  }
  ChildPlace place;
  place.netns = link.client.Name();
  place.unprivileged = true;
  place.stdinFile = kClosed;
  const bool timesOut = std::string(c.line).find(" timeout ") != std::string::npos;
  ChildProcess ping({BP_PING_ONCE_PATH, c.socket, netns::PeerLink::kPeerAddress,
                     timesOut ? "300" : "3000"},
                    place);
  const ChildResult r = ping.Finish(10000);
  if (r.exitCode == 127 && r.out.empty()) {
    SKIP_OR_FAIL("the user nobody cannot run a copy of " << BP_PING_ONCE_PATH
                                                         << " in /tmp (mounted noexec?)");
  }
  EXPECT_EQ(r.out, std::string(c.line) + "\n") << r.err;
  EXPECT_EQ(r.exitCode, c.script != nullptr ? 0 : 1);
  if (peer) {
    EXPECT_EQ(peer->Wait(5000), 0);
  }
}

const UnprivilegedCase kUnprivileged[] = {
    {"EchoOverDatagram", netns::Namespace::kNobodyOnly, "auto", "wait:50+reply",
     "dgram echo 192.0.2.2 72 0 77"},
    {"ForcedDatagramDropsOthersAnswers", netns::Namespace::kNobodyOnly, "dgram",
     "foreign+wrong-seq+from-other+forge-seq:50+reply", "dgram echo 192.0.2.2 72 0 77"},
    {"UnreachableOverDatagram", netns::Namespace::kNobodyOnly, "auto", "unreach",
     "dgram unreachable 192.0.2.2 56 3 77"},
    {"TtlExceededOverDatagram", netns::Namespace::kNobodyOnly, "auto", "ttl-exceeded",
     "dgram ttl 192.0.2.2 56 11 77"},
    {"TimeOutOverDatagram", netns::Namespace::kNobodyOnly, "auto", "none",
     "dgram timeout 0.0.0.0 0 0 0"},
    {"ForcedRawIsRefused", netns::Namespace::kNobodyOnly, "raw", nullptr,
     "Cannot allocate socket."},
    {"OutsideTheRange", "1 0", "auto", nullptr, "Cannot allocate socket."},
    {"OnlyRootsGroupAdmitted", "0 65533", "auto", nullptr, "Cannot allocate socket."},
};
INSTANTIATE_TEST_SUITE_P(Nobody, EchoUnprivileged, ::testing::ValuesIn(kUnprivileged),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
