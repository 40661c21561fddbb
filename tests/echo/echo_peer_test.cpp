// PingHost end to end, from a client namespace to the scripted ICMP peer
// (kernel echo off) and to a namespace router without a route onward, over
// a raw socket and over an ICMP datagram socket (forced; the client
// namespace admits root's group to datagram sockets), over IPv4 and IPv6
// (an IPv6 address as the host: ICMPv6). The same cases run as the user
// nobody, who may open only the datagram socket.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <ostream>
#include <tuple>
#include <vector>

#include "echo/IcmpClient.h"
#include "tests/support/HangGuard.h"
#include "tests/support/Netns.h"
#include "tests/support/SocketKinds.h"

using namespace batchping;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPeerTtl = 77;  // not a common default, so the field is really read

// What differs between the families on the wire and in the status.
struct FamilyWire {
  const char* peer;
  const char* client;
  const char* loopback;
  int replyBytes;  // IP header + the 52-byte request
  std::uint8_t replyType;
  const char* noSource;  // SourceAddress of a time-out
  const char* echoIgnore;
};
const FamilyWire kV4Wire{netns::PeerLink::kPeerAddress, netns::PeerLink::kClientAddress,
                         "127.0.0.1", 20 + 52, 0, "0.0.0.0",
                         "net/ipv4/icmp_echo_ignore_all"};
const FamilyWire kV6Wire{netns::PeerLink::kPeerAddress6, netns::PeerLink::kClientAddress6,
                         "::1", 40 + 52, 129, "::", "net/ipv6/icmp/echo_ignore_all"};
const FamilyWire& WireOf(IpFamily family) {
  return family == IpFamily::V6 ? kV6Wire : kV4Wire;
}
constexpr IpFamily kBothFamilies[] = {IpFamily::V4, IpFamily::V6};

SocketKind KindOf(const std::tuple<SocketKind, IpFamily>& param) {
  return std::get<0>(param);
}
IpFamily FamilyOf(const std::tuple<SocketKind, IpFamily>& param) {
  return std::get<1>(param);
}
template <typename Case>
SocketKind KindOf(const std::tuple<SocketKind, Case>& param) {
  return std::get<0>(param);
}
template <typename Case>
IpFamily FamilyOf(const std::tuple<SocketKind, Case>& param) {
  return std::get<1>(param).family;
}
template <typename Case>
const Case& CaseOf(const std::tuple<SocketKind, Case>& param) {
  return std::get<1>(param);
}
// "<Kind>" (IPv4) or "<Kind>_IPv6" for the kinds crossed with the families;
// "<Kind>_<case name>" for a table crossed with the kinds.
std::string KindAndFamilyName(
    const ::testing::TestParamInfo<std::tuple<SocketKind, IpFamily>>& info) {
  return KindName(std::get<0>(info.param)) +
         (std::get<1>(info.param) == IpFamily::V6 ? "_IPv6" : "");
}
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
// and a link to the peer, pinged at its address of the parameter's family.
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
  IpFamily Family() const { return FamilyOf(this->GetParam()); }
  const FamilyWire& Wire() const { return WireOf(Family()); }
  std::unique_ptr<netns::Process> StartPeer(std::vector<std::string> scripts) {
    std::vector<std::string> args{"--ttl", std::to_string(kPeerTtl)};
    if (Family() == IpFamily::V6) args.push_back("--ipv6");
    args.insert(args.end(), scripts.begin(), scripts.end());
    return link_->StartPeer(args);
  }
  Exchange Ping(int timeoutMs) {
    return PingFrom(link_->client, client_, Wire().peer, timeoutMs);
  }

  std::optional<netns::PeerLink> link_;
  TIdIcmpClient client_;
};

using EchoPeer = EchoPeerFixture<std::tuple<SocketKind, IpFamily>>;
INSTANTIATE_TEST_SUITE_P(Peer, EchoPeer,
                         ::testing::Combine(::testing::ValuesIn(kBothSocketKinds),
                                            ::testing::ValuesIn(kBothFamilies)),
                         KindAndFamilyName);

TEST_P(EchoPeer, DelayedReplyIsDecodedFromTheWire) {
  auto peer = StartPeer({"--describe", "wait:150+reply"});
  const Exchange e = Ping(kHangGuardMs);  // it ends with the answer
  ASSERT_EQ(e.replies.size(), 1u);
  const TReplyStatus& r = e.replies[0];
  EXPECT_EQ(r.Outcome, roEcho);
  EXPECT_EQ(r.SourceAddress, Wire().peer);
  EXPECT_EQ(r.ReceivedBytes, Wire().replyBytes);
  EXPECT_EQ(r.IcmpType, Wire().replyType);
  EXPECT_EQ(r.Ttl, kPeerTtl);
  EXPECT_EQ(r.Sequence, 3489);
  EXPECT_GE(r.RoundTripMs, 140u);
  EXPECT_LT(r.RoundTripMs, static_cast<unsigned>(kHangGuardMs));

  // What the peer saw: the identifier of the request area (the low 16 bits
  // of the pid on a raw socket, the kernel's on a datagram socket) and
  // sequence 3489, both low byte first, from our address with a time to
  // live (hop limit) of 128, 52 bytes.
  const std::uint8_t* sent = client_.RequestBytes();
  char expected[96];
  std::snprintf(expected, sizeof expected, "request %02x%02x a10d from %s ttl 128 tos 0 size 52",
                sent[4], sent[5], Wire().client);
  EXPECT_EQ(peer->ReadLine(kHangGuardMs), std::string(expected));
  if (Kind() == SocketKind::Raw) {
    EXPECT_EQ(sent[4] | sent[5] << 8, ::getpid() & 0xFFFF);
  }
  if (Family() == IpFamily::V4) {
    EXPECT_EQ(client_.InternetChecksum(), 0) << "the request area is sealed as sent";
  } else {
    // An ICMPv6 request (128) whose checksum the system writes.
    EXPECT_EQ(sent[0], 128);
    EXPECT_EQ(sent[2] | sent[3], 0);
  }
  EXPECT_EQ(peer->Wait(kHangGuardMs), 0);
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
  IpFamily family = IpFamily::V4;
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
    EXPECT_EQ(r.SourceAddress, Wire().noSource);
    EXPECT_EQ(r.Ttl, 0);
  } else {
    EXPECT_EQ(r.SourceAddress, Wire().peer);
    EXPECT_EQ(r.Ttl, kPeerTtl);
  }
  EXPECT_EQ(peer->Wait(kHangGuardMs), 0);
}

// An error quoting the request behind an extension header (one a router on
// the way added) ends the ping as unreachable on either socket kind,
// though a true reply follows it: the quote is read past the header.
class EchoPeerBehindOptions : public EchoPeer {};
TEST_P(EchoPeerBehindOptions, ErrorQuotingPastAnExtensionHeaderCounts) {
  auto peer = StartPeer({"unreach-options+wait:50+reply"});
  const Exchange e = Ping(3000);
  ASSERT_EQ(e.replies.size(), 1u);
  EXPECT_EQ(e.replies[0].Outcome, roUnreachable);
  EXPECT_EQ(e.replies[0].IcmpType, 1);
  EXPECT_EQ(e.replies[0].SourceAddress, Wire().peer);
  EXPECT_EQ(peer->Wait(kHangGuardMs), 0);
}
INSTANTIATE_TEST_SUITE_P(Peer, EchoPeerBehindOptions,
                         ::testing::Combine(::testing::ValuesIn(kBothSocketKinds),
                                            ::testing::Values(IpFamily::V6)),
                         KindAndFamilyName);

// An error message is 20 (IP) + 8 (ICMP) + 20 + 8 (quoted request) bytes;
// over IPv6 40 + 8 + 40 + 8, and a packet too big quotes the whole request
// (40 + 8 + 40 + 52). Time-outs: nothing that arrived answers the request,
// whatever it carries.
constexpr IpFamily V6 = IpFamily::V6;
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
    {"FragmentationNeededQuotingRequest", "too-big", roUnreachable, 3, 56, 0},
    {"IPv6_WrongSequenceFirst", "wrong-seq+wait:100+reply", roEcho, 129, 92, 90, V6},
    {"IPv6_ForeignRepliesFirst", "foreign+foreign-unreach+wait:100+foreign+reply", roEcho,
     129, 92, 90, V6},
    {"IPv6_ForeignOversizeFirst", "oversize-foreign+wait:100+reply", roEcho, 129, 92, 90,
     V6},
    {"IPv6_ForgedAndAlteredFirst", "from-other+other-data+request-back+wait:100+reply",
     roEcho, 129, 92, 90, V6},
    {"IPv6_FloodOfForgedRepliesFirst", "forge:300+forge-seq:300+wait:100+reply", roEcho,
     129, 92, 90, V6},
    {"IPv6_UnreachableQuotingRequest", "unreach", roUnreachable, 1, 96, 0, V6},
    {"IPv6_PacketTooBigQuotingRequest", "too-big", roUnreachable, 2, 140, 0, V6},
    {"IPv6_TimeExceededQuotingRequest", "ttl-exceeded", roTtlExpired, 3, 96, 0, V6},
    {"IPv6_OnlyOthersAnswersTimeOut", "wrong-seq+foreign+foreign-unreach", roTimedOut, 0,
     0, 360, V6},
    {"IPv6_ReplyFromAnotherAddressTimesOut", "from-other", roTimedOut, 0, 0, 360, V6},
    {"IPv6_ReplyWithOtherDataTimesOut", "other-data", roTimedOut, 0, 0, 360, V6},
    {"IPv6_OwnRequestSentBackTimesOut", "request-back", roTimedOut, 0, 0, 360, V6},
    {"IPv6_UnreachableForAnotherDestinationTimesOut", "unreach-elsewhere", roTimedOut, 0,
     0, 360, V6},
    {"IPv6_OnlyForgedRepliesTimeOut", "forge:300+forge-seq:300", roTimedOut, 0, 0, 360,
     V6},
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
  EXPECT_EQ(e.replies[0].SourceAddress, Wire().noSource);
  EXPECT_GE(e.elapsedMs, 540);
  EXPECT_GE(e.replies[0].RoundTripMs, 540u);
}

// With the kernel's echo replies off, the only echo traffic is our own
// request looped back: never an answer, for the host's own address or
// loopback.
TEST_P(EchoPeer, OwnRequestIsNeverTheAnswer) {
  link_->client.Sysctl(Wire().echoIgnore, "1");
  for (const char* host : {Wire().client, Wire().loopback}) {
    SCOPED_TRACE(host);
    const Exchange e = PingFrom(link_->client, client_, host, 400);
    ASSERT_EQ(e.replies.size(), 1u);
    EXPECT_EQ(e.replies[0].Outcome, roTimedOut);
    EXPECT_EQ(e.replies[0].SourceAddress, Wire().noSource);
  }
}

struct FailingCase {
  const char* name;
  const char* script;
  const char* message;
  std::size_t echoReplies;  // the script sends, an oversize one included
  IpFamily family = IpFamily::V4;
};

void PrintTo(const FailingCase& c, std::ostream* os) { *os << c.script; }

using EchoPeerFailures = EchoPeerFixture<std::tuple<SocketKind, FailingCase>>;

// An answer that concerns the request but cannot be taken fails the
// exchange. The socket is closed with it, so the reply the peer sends
// afterwards for the same (kept) sequence (seen arriving by a raw socket of
// the test's own) never reaches the next exchange, which times out.
TEST_P(EchoPeerFailures, FailsAndLeavesNothingBehind) {
  const FailingCase& c = CaseOf(GetParam());
  auto peer = StartPeer({c.script, "none"});
  netns::IcmpWatch staleReply(link_->client, Wire().replyType, Family() == IpFamily::V6);
  try {
    Ping(kHangGuardMs);
    FAIL() << "no exception";
  } catch (const EIdException& e) {
    EXPECT_EQ(e.Message(), c.message);
  }
  EXPECT_EQ(client_.CurrentSequence(), 3489);
  EXPECT_FALSE(client_.RawSocket.HandleAllocated());

  ASSERT_TRUE(staleReply.WaitFor(c.echoReplies));
  const Exchange e = Ping(400);
  ASSERT_EQ(e.replies.size(), 1u);
  EXPECT_EQ(e.replies[0].Outcome, roTimedOut);
  EXPECT_EQ(e.replies[0].Sequence, 3489);
  EXPECT_EQ(peer->Wait(kHangGuardMs), 0);
}

const FailingCase kFailures[] = {
    {"ParameterProblemQuotingRequest", "param-problem+wait:100+reply",
     "Non-echo type response received", 1},
    {"OversizeReplyToRequest", "oversize+wait:100+reply",
     "Socket Error # 10040\r\nMessage too long.", 2},
    {"IPv6_ParameterProblemQuotingRequest", "param-problem+wait:100+reply",
     "Non-echo type response received", 1, V6},
    {"IPv6_OversizeReplyToRequest", "oversize+wait:100+reply",
     "Socket Error # 10040\r\nMessage too long.", 2, V6},
};
INSTANTIATE_TEST_SUITE_P(Peer, EchoPeerFailures,
                         ::testing::Combine(::testing::ValuesIn(kBothSocketKinds),
                                            ::testing::ValuesIn(kFailures)),
                         [](const auto& p) { return KindAndCaseName(p); });

class EchoRouter : public ::testing::TestWithParam<std::tuple<SocketKind, IpFamily>> {
 protected:
  void SetUp() override { REQUIRE_NETNS(); }
  SocketKind Kind() const { return std::get<0>(GetParam()); }
  bool V6() const { return std::get<1>(GetParam()) == IpFamily::V6; }
  // An address nothing routes to.
  const char* Unrouted() const { return V6() ? "2001:db8:ff::5" : "203.0.113.5"; }
};
INSTANTIATE_TEST_SUITE_P(Router, EchoRouter,
                         ::testing::Combine(::testing::ValuesIn(kBothSocketKinds),
                                            ::testing::ValuesIn(kBothFamilies)),
                         KindAndFamilyName);

// client 198.51.100.1 -> router 198.51.100.254 (forwarding on, no route to
// 203.0.113.0/24): the router's kernel answers "net unreachable", quoting
// the whole request (100 bytes in all). Over IPv6: 2001:db8:a::1 -> router
// 2001:db8:a::fe, no route to 2001:db8:ff::/48: "no route" (type 1),
// quoting the whole request (140 bytes in all).
TEST_P(EchoRouter, KernelNetUnreachableFromRouter) {
  netns::Namespace client("client"), router("router");
  netns::Link(client, "veth0", "198.51.100.1/24", router, "veth0", "198.51.100.254/24");
  client.Ip({"route", "add", "default", "via", "198.51.100.254"});
  client.AllowPingSockets();
  router.Sysctl("net/ipv4/ip_forward", "1");
  if (V6()) {
    client.Ip({"addr", "add", "2001:db8:a::1/64", "dev", "veth0", "nodad"});
    router.Ip({"addr", "add", "2001:db8:a::fe/64", "dev", "veth0", "nodad"});
    client.Ip({"-6", "route", "add", "default", "via", "2001:db8:a::fe"});
    router.Sysctl("net/ipv6/conf/all/forwarding", "1");
  }

  TIdIcmpClient icmp;
  icmp.SetSocketPreference(Kind());
  const Exchange e = PingFrom(client, icmp, Unrouted(), 3000);
  ASSERT_EQ(e.replies.size(), 1u);
  EXPECT_EQ(e.replies[0].Outcome, roUnreachable);
  EXPECT_EQ(e.replies[0].IcmpType, V6() ? 1 : 3);
  EXPECT_EQ(e.replies[0].SourceAddress, V6() ? "2001:db8:a::fe" : "198.51.100.254");
  EXPECT_EQ(e.replies[0].ReceivedBytes, V6() ? 40 + 8 + 40 + 52 : 20 + 8 + 20 + 52);
  EXPECT_EQ(e.replies[0].Ttl, 64);
  EXPECT_EQ(icmp.SocketInUse(), Kind());
}

TEST_P(EchoRouter, SendWithoutAnyRouteFails) {
  netns::Namespace isolated("isolated");
  isolated.AllowPingSockets();
  TIdIcmpClient icmp;
  icmp.SetSocketPreference(Kind());
  try {
    PingFrom(isolated, icmp, Unrouted(), 1000);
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
  IpFamily family = IpFamily::V4;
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
    std::vector<std::string> args{"--ttl", std::to_string(kPeerTtl), c.script};
    if (c.family == IpFamily::V6) args.insert(args.begin(), "--ipv6");
    peer = link.StartPeer(args);
  }
  ChildPlace place;
  place.netns = link.client.Name();
  place.unprivileged = true;
  place.stdinFile = kClosed;
  const bool timesOut = std::string(c.line).find(" timeout ") != std::string::npos;
  ChildProcess ping({BP_PING_ONCE_PATH, c.socket, WireOf(c.family).peer,
                     timesOut ? "300" : "3000"},
                    place);
  const ChildResult r = ping.Finish();
  if (r.exitCode == 127 && r.out.empty()) {
    SKIP_OR_FAIL("the user nobody cannot run a copy of " << BP_PING_ONCE_PATH
                                                         << " in /tmp (mounted noexec?)");
  }
  EXPECT_EQ(r.out, std::string(c.line) + "\n") << r.err;
  EXPECT_EQ(r.exitCode, c.script != nullptr ? 0 : 1);
  if (peer) {
    EXPECT_EQ(peer->Wait(kHangGuardMs), 0);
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
     "dgram ttl-expired 192.0.2.2 56 11 77"},
    {"TimeOutOverDatagram", netns::Namespace::kNobodyOnly, "auto", "none",
     "dgram timeout 0.0.0.0 0 0 0"},
    {"ForcedRawIsRefused", netns::Namespace::kNobodyOnly, "raw", nullptr,
     "Cannot allocate socket."},
    {"OutsideTheRange", "1 0", "auto", nullptr, "Cannot allocate socket."},
    {"OnlyRootsGroupAdmitted", "0 65533", "auto", nullptr, "Cannot allocate socket."},
    {"IPv6_EchoOverDatagram", netns::Namespace::kNobodyOnly, "auto", "wait:50+reply",
     "dgram echo 2001:db8::2 92 129 77", V6},
    {"IPv6_UnreachableOverDatagram", netns::Namespace::kNobodyOnly, "auto", "unreach",
     "dgram unreachable 2001:db8::2 96 1 77", V6},
    {"IPv6_TimeOutOverDatagram", netns::Namespace::kNobodyOnly, "auto", "none",
     "dgram timeout :: 0 0 0", V6},
    {"IPv6_OutsideTheRange", "1 0", "auto", nullptr, "Cannot allocate socket.", V6},
};
INSTANTIATE_TEST_SUITE_P(Nobody, EchoUnprivileged, ::testing::ValuesIn(kUnprivileged),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
