/*
 * Pings loopback through TIdIcmpClient and checks what a caller sees of one PingHost: the OnReply
 * call, the reply's fields, the sequence counter and the socket. One shared routine runs the
 * successful case for both socket kinds, first setting up the client and then pinging several
 * times with it, each ping starting from the counter the last one left. The other tests contrast a
 * timeout, which still raises OnReply and advances the counter, with a failure, which throws and
 * does neither.
 */
#include <gtest/gtest.h>

#include <vector>

#include "echo/IcmpClient.h"
#include "tests/support/HangGuard.h"
#include "tests/support/Netns.h"
#include "tests/support/Privileges.h"

using namespace batchping;

namespace {

// Pings 127.0.0.1 with a fresh client of the given socket preference.
void EchoFromLoopbackRaisesOnReplyAndAdvancesSequence(SocketKind kind) {
  TIdIcmpClient client;
  client.SetSocketPreference(kind);
  client.SetHost("127.0.0.1");
  client.SetReceiveTimeout(kHangGuardMs);  // loopback answers at once
  std::vector<TReplyStatus> replies;
  TIdComponent* sender = nullptr;
  client.SetOnReply([&](TIdComponent& s, const TReplyStatus& r) {
    sender = &s;
    replies.push_back(r);
  });
  client.PingHost();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(sender, &client);
  const TReplyStatus& r = replies[0];
  EXPECT_EQ(r.Outcome, roEcho);
  EXPECT_EQ(r.SourceAddress, "127.0.0.1");
  // 20 bytes of IP header, 8 of ICMP header and 44 of data.
  EXPECT_EQ(r.ReceivedBytes, 72);
  EXPECT_EQ(r.Sequence, 3489);
  EXPECT_EQ(r.IcmpType, 0);  // the kernel's reply, not our request looped back
  EXPECT_LT(r.RoundTripMs, static_cast<unsigned>(kHangGuardMs));
  EXPECT_EQ(client.CurrentSequence(), 3490);
  EXPECT_FALSE(client.RawSocket.HandleAllocated());

  // A sequence given by the caller is used for this ping and the counter goes on from it, so 7
  // leaves 8.
  client.PingHost("", 7);
  EXPECT_EQ(replies.back().Sequence, 7);
  EXPECT_EQ(client.CurrentSequence(), 8);

  // The counter is 16 bits wide and wraps from 65535 to 0. The next call shows that 0 is sent as
  // an ordinary sequence, not taken as "use the current one".
  client.PingHost("", 65535);
  EXPECT_EQ(client.CurrentSequence(), 0);
  client.PingHost("", 0);
  EXPECT_EQ(replies.back().Sequence, 0);
  EXPECT_EQ(replies.back().Outcome, roEcho);
  EXPECT_EQ(client.SocketInUse(), kind == SocketKind::Auto ? SocketKind::Raw : kind);
}

TEST(PingLoopback, EchoFromLoopbackRaisesOnReplyAndAdvancesSequence) {
  REQUIRE_RAW_SOCKETS();
  EchoFromLoopbackRaisesOnReplyAndAdvancesSequence(SocketKind::Auto);
}

// The same over an ICMP datagram socket, in a namespace that admits root's
// group to them: the size counts the IP header the socket does not deliver.
TEST(PingLoopback, DatagramEchoFromLoopbackRaisesOnReplyAndAdvancesSequence) {
  REQUIRE_NETNS();
  netns::Namespace ns("dgram");
  ns.AllowPingSockets();
  netns::ScopedEnter inside(ns);
  EchoFromLoopbackRaisesOnReplyAndAdvancesSequence(SocketKind::Datagram);
}

TEST(PingLoopback, NegativeTimeoutEndsAtOnceAsTimeOut) {
  REQUIRE_RAW_SOCKETS();
  TIdIcmpClient client;
  client.SetHost("LocalHost");
  // A negative timeout means no wait at all, so even loopback's quick answer is not taken.
  client.SetReceiveTimeout(-100);
  int calls = 0;
  client.SetOnReply([&](TIdComponent&, const TReplyStatus& r) {
    ++calls;
    EXPECT_EQ(r.Outcome, roTimedOut);
    EXPECT_EQ(r.SourceAddress, "0.0.0.0");
    EXPECT_EQ(r.Sequence, 3489);
  });
  client.PingHost();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(client.CurrentSequence(), 3490);
}

TEST(PingLoopback, FailedExchangeKeepsSequenceAndRaisesNoReply) {
  TIdIcmpClient client;
  // Not a full dotted address and not a host name that resolves, so PingHost fails before anything
  // is sent.
  client.SetHost("1.2.3");
  bool called = false;
  client.SetOnReply([&](TIdComponent&, const TReplyStatus&) { called = true; });
  EXPECT_THROW(client.PingHost(), EIdSocketError);
  EXPECT_FALSE(called);
  EXPECT_EQ(client.CurrentSequence(), 3489);
  EXPECT_FALSE(client.RawSocket.HandleAllocated());
  EXPECT_EQ(client.SocketInUse(), std::nullopt);  // resolved before any socket opens
}

}  // namespace
