// The ICMP endpoint's IPv6 side on real sockets: echo requests built by hand
// to ::1 over a raw and a datagram ICMPv6 socket, the kernel's replies
// rebuilt with their IPv6 header, and an error read from a datagram
// socket's error queue rebuilt as the router sent it. Everything runs in
// namespaces the tests make.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/Checksum.h"
#include "platform/IcmpEndpoint.h"
#include "platform/System.h"
#include "tests/support/HangGuard.h"
#include "tests/support/Netns.h"
#include "tests/support/SocketKinds.h"

using namespace batchping;

namespace {

using Bytes = std::vector<std::uint8_t>;

const IpAddress kLoopback6 = *IpAddress::ParseV6("::1");

// An ICMPv6 echo request (type 128) with the identifier and sequence low
// byte first and 24 bytes of data; the system writes the checksum.
Bytes EchoRequest6(std::uint16_t identifier, std::uint16_t sequence) {
  Bytes request{128, 0, 0, 0,
                static_cast<std::uint8_t>(identifier), static_cast<std::uint8_t>(identifier >> 8),
                static_cast<std::uint8_t>(sequence), static_cast<std::uint8_t>(sequence >> 8)};
  for (std::uint8_t i = 0; i < 24; ++i) request.push_back(static_cast<std::uint8_t>('a' + i));
  return request;
}

IpAddress::V6Bytes V6At(const std::uint8_t* at) {
  IpAddress::V6Bytes bytes{};
  std::copy(at, at + 16, bytes.begin());
  return bytes;
}

// The next datagram, rebuilt; empty when none came (only a hang waits so
// long).
Bytes ReceiveOne(IcmpEndpoint& endpoint) {
  std::array<std::uint8_t, 2048> buffer{};
  const std::uint64_t deadline = DeadlineIn(kHangGuardMs);
  while (endpoint.WaitReadable(deadline)) {
    IncomingDatagram slot{buffer, 0, std::nullopt};
    SocketError error;
    if (endpoint.ReceiveBatch({&slot, 1}, error) == 1) {
      return Bytes(buffer.begin(), buffer.begin() + static_cast<long>(slot.size));
    }
    EXPECT_FALSE(error) << error.Message();
  }
  return {};
}

// The rebuilt header as the contract has it: version 6, class and flow 0,
// payload length, next header 58, the hop limit, source and destination;
// and the ICMPv6 checksum holds over those addresses.
void ExpectIpv6Header(const Bytes& d, std::uint8_t hopLimit, const IpAddress& source,
                      const IpAddress& destination) {
  ASSERT_GE(d.size(), 48u);
  EXPECT_EQ(d[0], 0x60);
  EXPECT_EQ(d[1] | d[2] | d[3], 0) << "traffic class and flow label";
  EXPECT_EQ(d[4] << 8 | d[5], static_cast<int>(d.size() - 40));
  EXPECT_EQ(d[6], 58);
  EXPECT_EQ(d[7], hopLimit);
  EXPECT_EQ(IpAddress::FromV6(V6At(&d[8])), source);
  EXPECT_EQ(IpAddress::FromV6(V6At(&d[24])), destination);
  EXPECT_EQ(Icmp6Checksum(V6At(&d[8]), V6At(&d[24]), std::span(d).subspan(40)), 0);
}

class Icmp6Namespace : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_NETNS();
    ns_.emplace("icmp6");
    ns_->AllowPingSockets();
  }
  std::optional<netns::Namespace> ns_;
};

class Icmp6Endpoint : public Icmp6Namespace,
                      public ::testing::WithParamInterface<SocketKind> {};

// The kernel's reply to a request sent to ::1: its header rebuilt from
// the receive address, IPV6_HOPLIMIT and IPV6_PKTINFO, the message as it
// came. A datagram socket's requests leave with the kernel's identifier.
TEST_P(Icmp6Endpoint, LoopbackReplyIsRebuiltWithItsIpv6Header) {
  netns::ScopedEnter inside(*ns_);
  IcmpEndpoint endpoint;
  ASSERT_FALSE(endpoint.Open({.family = IpFamily::V6, .kind = GetParam()}));
  ASSERT_EQ(endpoint.Kind(), GetParam());
  if (GetParam() == SocketKind::Raw) {
    ASSERT_FALSE(endpoint.SetTypeFilter(kAnswerTypesV6));  // not our own request
  }
  ASSERT_FALSE(endpoint.SetTtl(33));
  const std::uint16_t identifier = endpoint.Identifier().value_or(0x4321);
  const Bytes request = EchoRequest6(identifier, 3489);
  const auto sent = endpoint.SendTo(request, kLoopback6);
  ASSERT_FALSE(sent.error) << sent.error.Message();
  EXPECT_EQ(sent.bytes, request.size());

  const Bytes reply = ReceiveOne(endpoint);
  ASSERT_EQ(reply.size(), 40 + request.size());
  ExpectIpv6Header(reply, 64, kLoopback6, kLoopback6);
  EXPECT_EQ(reply[40], 129);
  EXPECT_EQ(reply[41], 0);
  EXPECT_EQ(Bytes(reply.begin() + 44, reply.end()), Bytes(request.begin() + 4, request.end()))
      << "identifier, sequence and data come back";
}

// Errors for the socket's requests, read from its error queue, from a
// router with no route to 2001:db8:5::/64 and a 1280-byte link towards
// 2001:db8:6::/64. Each is rebuilt as the router sent it: router -> us,
// its type and code, the MTU of a packet too big, the quoted request under
// a quoted IPv6 header to where it went, the checksum sealed.
TEST_F(Icmp6Namespace, DatagramSocketErrorsAreRebuiltQuotingTheRequest) {
  netns::Namespace router("router6");
  netns::Namespace far("far6");
  netns::Link(*ns_, "veth0", "198.51.100.1/24", router, "veth0", "198.51.100.2/24");
  netns::Link(router, "veth1", "203.0.113.1/24", far, "veth1", "203.0.113.2/24");
  router.Ip({"link", "set", "veth1", "mtu", "1280"});
  ns_->Ip({"-6", "addr", "add", "2001:db8::1/64", "dev", "veth0", "nodad"});
  router.Ip({"-6", "addr", "add", "2001:db8::2/64", "dev", "veth0", "nodad"});
  router.Ip({"-6", "addr", "add", "2001:db8:6::1/64", "dev", "veth1", "nodad"});
  ns_->Ip({"-6", "route", "add", "default", "via", "2001:db8::2"});
  router.Sysctl("net/ipv6/conf/all/forwarding", "1");
  router.Ip({"-6", "route", "add", "unreachable", "2001:db8:5::/64"});
  const IpAddress us = *IpAddress::ParseV6("2001:db8::1");
  const IpAddress gateway = *IpAddress::ParseV6("2001:db8::2");

  struct Case {
    const char* name;
    const char* destination;
    std::size_t data;  // bytes of the request after its 8-byte header
    std::uint8_t type, code;
    std::uint32_t mtu;
  };
  const Case cases[] = {
      {"no route", "2001:db8:5::9", 24, 1, 0, 0},
      {"packet too big", "2001:db8:6::9", 1392, 2, 0, 1280},
  };
  netns::ScopedEnter inside(*ns_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const IpAddress destination = *IpAddress::ParseV6(c.destination);
    IcmpEndpoint endpoint;
    ASSERT_FALSE(endpoint.Open({.family = IpFamily::V6, .kind = SocketKind::Datagram}));
    Bytes request = EchoRequest6(*endpoint.Identifier(), 7);
    request.resize(8 + c.data, 'E');
    // The neighbour may still be unknown: a send can fail until it resolves.
    Bytes error;
    for (int tries = 0; tries < 5 && error.empty(); ++tries) {
      if (!endpoint.SendTo(request, destination).error) error = ReceiveOne(endpoint);
    }
    // An error quotes as much of the request as fits in 1280 bytes.
    const std::size_t quote = std::min(request.size(), std::size_t{1280 - 40 - 8 - 40});
    ASSERT_EQ(error.size(), 40 + 8 + 40 + quote);
    ExpectIpv6Header(error, 64, gateway, us);
    EXPECT_EQ(error[40], c.type);
    EXPECT_EQ(error[41], c.code);
    EXPECT_EQ(std::uint32_t{error[44]} << 24 | error[45] << 16 | error[46] << 8 | error[47],
              c.mtu);
    const Bytes quoted(error.begin() + 48, error.end());
    EXPECT_EQ(quoted[0], 0x60);
    EXPECT_EQ(quoted[4] << 8 | quoted[5], static_cast<int>(quote));
    EXPECT_EQ(quoted[6], 58);
    EXPECT_EQ(IpAddress::FromV6(V6At(&quoted[8])), us);
    EXPECT_EQ(IpAddress::FromV6(V6At(&quoted[24])), destination);
    EXPECT_EQ(quoted[40], 128);
    EXPECT_EQ(Bytes(quoted.begin() + 44, quoted.end()),
              Bytes(request.begin() + 4, request.begin() + static_cast<long>(quote)));
  }
}

// A raw socket gets every ICMPv6 datagram of its namespace from the moment
// it opens, into the system's small default queue, so the kernel may drop
// some before the socket is set up and sends anything: none of them its
// answers. Drops() counts from ReportDrops on.
TEST_F(Icmp6Namespace, DropsCountFromTheSetUpOn) {
  constexpr std::uint16_t kRequests = 40, kMarker = 1000;
  netns::ScopedEnter inside(*ns_);
  IcmpEndpoint late;
  ASSERT_FALSE(late.Open({.family = IpFamily::V6, .kind = SocketKind::Raw}));
  late.SetReceiveBuffer(1);  // the kernel's least: a few datagrams
  IcmpEndpoint sender;
  ASSERT_FALSE(sender.Open({.family = IpFamily::V6, .kind = SocketKind::Raw}));
  ASSERT_FALSE(sender.SetTypeFilter(kAnswerTypesV6));
  for (std::uint16_t sequence = 1; sequence <= kRequests; ++sequence) {
    ASSERT_FALSE(sender.SendTo(EchoRequest6(0x5151, sequence), kLoopback6).error);
  }
  for (int replies = 0; replies < kRequests; ++replies) ASSERT_FALSE(ReceiveOne(sender).empty());
  // Set up as the sweep does it: the queue first, so that what may still be
  // on its way to it fits, then the count.
  late.SetReceiveBuffer(1 << 20);
  ASSERT_TRUE(late.ReportDrops());
  ASSERT_FALSE(sender.SendTo(EchoRequest6(0x5151, kMarker), kLoopback6).error);
  int before = 0;  // of the 40 requests and 40 replies
  for (;;) {
    const Bytes d = ReceiveOne(late);
    ASSERT_GE(d.size(), 48u);
    if (d[40] == 129 && (d[46] | d[47] << 8) == kMarker) break;
    if (d[40] == 128 && (d[46] | d[47] << 8) == kMarker) continue;
    ++before;
  }
  ASSERT_LT(before, 2 * kRequests) << "the default queue dropped nothing";
  EXPECT_EQ(late.Drops(), 0u);
}

INSTANTIATE_TEST_SUITE_P(BothKinds, Icmp6Endpoint,
                         ::testing::Values(SocketKind::Raw, SocketKind::Datagram),
                         [](const auto& param) { return KindName(param.param); });

}  // namespace
