// The ICMPv6 decoder against senders other than our own code: the kernel on
// ::1, and the scripted peer (its own wire code) in a namespace. Each echo
// request leaves a raw ICMPv6 socket with its checksum left zero (the kernel
// writes it); every message read is given the IPv6 header the socket layer
// rebuilds in front (hop limit and destination as reported) and decoded.
#include <gtest/gtest.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "echo/EchoRequest.h"
#include "platform/IcmpWire.h"
#include "echo/ReplyDecoder.h"
#include "tests/support/HangGuard.h"
#include "tests/support/Netns.h"

using namespace batchping;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A raw ICMPv6 socket that reports each message's hop limit and the local
// address it came to; closed with the object. Only echo messages and the
// four errors pass its type filter (no neighbour discovery).
class RawIcmp6Socket {
 public:
  RawIcmp6Socket() : fd_(socket(AF_INET6, SOCK_RAW, IPPROTO_ICMPV6)) {
    const int on = 1;
    icmp6_filter filter;
    ICMP6_FILTER_SETBLOCKALL(&filter);
    for (const int type : {1, 2, 3, 4, 128, 129}) ICMP6_FILTER_SETPASS(type, &filter);
    if (fd_ < 0 ||
        setsockopt(fd_, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter) != 0 ||
        setsockopt(fd_, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &on, sizeof on) != 0 ||
        setsockopt(fd_, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on) != 0) {
      ADD_FAILURE() << "raw ICMPv6 socket: " << std::strerror(errno);
    }
  }
  ~RawIcmp6Socket() {
    if (fd_ >= 0) close(fd_);
  }
  RawIcmp6Socket(const RawIcmp6Socket&) = delete;
  RawIcmp6Socket& operator=(const RawIcmp6Socket&) = delete;

  bool SendTo(const IpAddress& to, const std::uint8_t* bytes, std::size_t size) const {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    std::memcpy(&address.sin6_addr, to.ToV6().data(), 16);
    return sendto(fd_, bytes, size, 0, reinterpret_cast<const sockaddr*>(&address),
                  sizeof address) == static_cast<ssize_t>(size);
  }

  // The next message within waitMs, as the socket layer hands it over: the
  // IPv6 header rebuilt in front (version 6, payload length, next header 58,
  // hop limit, sender, our address), then the ICMPv6 message as received.
  std::optional<Bytes> Receive(int waitMs) const {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, waitMs) != 1) return std::nullopt;
    Bytes datagram(Ipv6HeaderView::kLength + 2048);
    iovec io{datagram.data() + Ipv6HeaderView::kLength, 2048};
    sockaddr_in6 from{};
    alignas(cmsghdr) std::uint8_t control[256];
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t received = recvmsg(fd_, &msg, 0);
    if (received < 0) return std::nullopt;
    int hopLimit = 0;
    in6_addr to{};
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level != IPPROTO_IPV6) continue;
      if (c->cmsg_type == IPV6_HOPLIMIT)
        std::memcpy(&hopLimit, CMSG_DATA(c), sizeof hopLimit);
      if (c->cmsg_type == IPV6_PKTINFO) {
        in6_pktinfo info;
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        to = info.ipi6_addr;
      }
    }
    datagram.resize(Ipv6HeaderView::kLength + static_cast<std::size_t>(received));
    datagram[0] = 0x60;
    datagram[4] = static_cast<std::uint8_t>(received >> 8);
    datagram[5] = static_cast<std::uint8_t>(received);
    datagram[6] = Ipv6HeaderView::kNextHeaderIcmp6;
    datagram[7] = static_cast<std::uint8_t>(hopLimit);
    std::memcpy(datagram.data() + 8, &from.sin6_addr, 16);
    std::memcpy(datagram.data() + 24, &to, 16);
    return datagram;
  }

 private:
  int fd_;
};

// Two namespaces on one veth pair: the client 2001:db8::1 and the peer
// 2001:db8::2 (kernel echo off), the addresses usable at once (no duplicate
// detection).
struct Link6 {
  Link6() {
    client.Ip({"link", "add", "bp6c", "type", "veth", "peer", "name", "bp6p", "netns",
               peer.Name()});
    client.Ip({"addr", "add", "2001:db8::1/64", "dev", "bp6c", "nodad"});
    peer.Ip({"addr", "add", "2001:db8::2/64", "dev", "bp6p", "nodad"});
    client.Ip({"link", "set", "bp6c", "up"});
    peer.Ip({"link", "set", "bp6p", "up"});
    peer.Sysctl("net/ipv6/icmp/echo_ignore_all",
                "1");  // the peer answers, not the kernel
  }
  netns::Namespace client{"c6"};
  netns::Namespace peer{"p6"};
};

// The probe of a request built in area: its data after the 8-byte header.
EchoProbe ProbeOf(const IpAddress& destination, std::uint16_t sequence,
                  std::span<const std::uint8_t> area, int size) {
  return {destination, 0x1234, sequence,
          area.subspan(8, static_cast<std::size_t>(size) - 8)};
}

TEST(Icmp6Loopback, KernelRequestAndReplyDecode) {
  REQUIRE_NETNS();
  netns::Namespace ns("icmp6");  // only this test's messages on its ::1
  netns::ScopedEnter inside(ns);
  const RawIcmp6Socket socket;

  std::array<std::uint8_t, EchoRequest::kAreaSize> request{};
  const int size = BuildSizedEchoRequest(request.data(), 0x1234, 3489, 11259375, 0xCAFE,
                                         100, IpFamily::V6);
  const IpAddress loopback = *IpAddress::ParseV6("::1");
  const EchoProbe probe = ProbeOf(loopback, 3489, request, size);
  ASSERT_TRUE(socket.SendTo(loopback, request.data(), static_cast<std::size_t>(size)));

  // Our request comes back first, then the kernel's reply; anything else
  // this socket sees is read past. A few messages at most.
  std::optional<Bytes> ownRequest, reply;
  for (int i = 0; i < 16 && !reply; ++i) {
    std::optional<Bytes> d = socket.Receive(kHangGuardMs);
    if (!d) break;
    const std::uint8_t type = (*d)[Ipv6HeaderView::kLength];
    if (type == Icmp6HeaderView::kEchoRequest) ownRequest = std::move(d);
    if (type == Icmp6HeaderView::kEchoReply) reply = std::move(d);
  }
  ASSERT_TRUE(ownRequest) << "our request was not seen on ::1";
  ASSERT_TRUE(reply) << "no echo reply from ::1";

  // The kernel sealed our request (sent with a zero checksum): it reads,
  // and never counts as the answer.
  EXPECT_TRUE((*ownRequest)[42] != 0 || (*ownRequest)[43] != 0);
  const std::optional<IcmpDatagram> looped = ReadIcmpDatagram(*ownRequest, IpFamily::V6);
  ASSERT_TRUE(looped) << "the kernel's checksum of our request did not hold";
  EXPECT_EQ(MatchProbe(*looped, probe), ProbeMatch::None);

  TReplyStatus status;
  ASSERT_TRUE(DecodeDatagram(*reply, probe, status));
  EXPECT_EQ(status.Outcome, roEcho);
  EXPECT_EQ(status.SourceAddress, "::1");
  EXPECT_EQ(status.IcmpType, 129);
  EXPECT_EQ(status.ReceivedBytes, 40 + 108);
  EXPECT_EQ(status.Sequence, 3489);
  EXPECT_EQ(status.Ttl, 64);

  // The kernel's checksum covers the addresses and every byte: claimed to
  // another local address, or with a code byte that nothing else looks at
  // changed, the same reply is dropped.
  Bytes elsewhere = *reply;
  elsewhere[24] = 0x20;
  elsewhere[25] = 0x01;
  EXPECT_FALSE(DecodeDatagram(elsewhere, probe, status));
  Bytes otherCode = *reply;
  otherCode[41] = 1;
  EXPECT_FALSE(DecodeDatagram(otherCode, probe, status));
}

// The scripted peer's ICMPv6 answers to one request, each judged as the
// decoder judges what a socket layer hands over. The peer seals them with
// its own checksum code, over its own IPv6 headers.
TEST(Icmp6Peer, AnswersAreJudgedLikeIpv4s) {
  REQUIRE_NETNS();
  const Link6 link;

  const struct {
    const char* step;
    ProbeMatch match;
  } steps[] = {
      {"reply", ProbeMatch::Echo},
      {"wrong-seq", ProbeMatch::None},
      {"foreign", ProbeMatch::None},
      {"other-data", ProbeMatch::None},
      {"from-other", ProbeMatch::None},
      {"request-back", ProbeMatch::None},
      {"unreach", ProbeMatch::Unreachable},
      {"unreach-elsewhere", ProbeMatch::None},
      {"unreach-other-data", ProbeMatch::None},
      {"foreign-unreach", ProbeMatch::None},
      {"too-big", ProbeMatch::Unreachable},
      {"ttl-exceeded", ProbeMatch::TtlExpired},
      {"param-problem", ProbeMatch::OtherType},
      {"oversize", ProbeMatch::TooLong},
      {"oversize-foreign", ProbeMatch::None},
  };
  std::string script;
  for (const auto& s : steps) script += std::string(script.empty() ? "" : "+") + s.step;
  netns::Process process(&link.peer, {netns::PeerPath(), "--ipv6", "--describe", script});
  ASSERT_EQ(process.ReadLine(kHangGuardMs), "ready");

  netns::ScopedEnter inside(link.client);
  const RawIcmp6Socket socket;
  std::array<std::uint8_t, EchoRequest::kAreaSize> request{};
  const int size = BuildSizedEchoRequest(request.data(), 0x1234, 3489, 11259375, 0xCAFE,
                                         EchoRequest::kDefaultDataSize, IpFamily::V6);
  const IpAddress destination = *IpAddress::ParseV6("2001:db8::2");
  const EchoProbe probe = ProbeOf(destination, 3489, request, size);
  ASSERT_TRUE(socket.SendTo(destination, request.data(), static_cast<std::size_t>(size)));
  EXPECT_EQ(process.ReadLine(kHangGuardMs),
            "request 3412 a10d from 2001:db8::1 ttl 64 tos 0 size 52");

  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    const std::optional<Bytes> d = socket.Receive(kHangGuardMs);
    ASSERT_TRUE(d) << "no answer";
    const std::optional<IcmpDatagram> read = ReadIcmpDatagram(*d, IpFamily::V6);
    ASSERT_TRUE(read) << "its checksum did not hold";
    EXPECT_EQ(MatchProbe(*read, probe), s.match);
  }
  EXPECT_EQ(process.Wait(kHangGuardMs), 0);
}

// A peer owning a whole block (a local route) answers each address by its
// script, from that address: a reply from a neighbour answers nothing.
TEST(Icmp6Peer, AnswersByAddressFromTheAddressPinged) {
  REQUIRE_NETNS();
  const Link6 link;
  link.peer.Ip({"-6", "route", "add", "local", "2001:db8:1::/112", "dev", "lo"});
  link.client.Ip({"-6", "route", "add", "2001:db8:1::/112", "via", "2001:db8::2"});
  netns::Process process(&link.peer, {netns::PeerPath(), "--ipv6", "--by-address",
                                      "--requests", "3", "2001:db8:1::5=reply",
                                      "2001:db8:1::6=ttl-exceeded", "*=from-neighbour"});
  ASSERT_EQ(process.ReadLine(kHangGuardMs), "ready");

  netns::ScopedEnter inside(link.client);
  const RawIcmp6Socket socket;
  const char* const to[] = {"2001:db8:1::5", "2001:db8:1::6", "2001:db8:1::7"};
  std::array<std::array<std::uint8_t, EchoRequest::kAreaSize>, 3> requests{};
  std::vector<EchoProbe> probes;
  for (std::uint16_t i = 0; i < 3; ++i) {
    const int size = BuildSizedEchoRequest(requests[i].data(), 0x1234, 100 + i, 7, 0, 44,
                                           IpFamily::V6);
    probes.push_back(ProbeOf(*IpAddress::ParseV6(to[i]), 100 + i, requests[i], size));
    ASSERT_TRUE(socket.SendTo(probes[i].destination, requests[i].data(),
                              static_cast<std::size_t>(size)));
  }
  // Each answer, judged against every probe: where it came from, and what
  // it answers of each.
  using Judged = std::pair<std::string, std::vector<ProbeMatch>>;
  std::vector<Judged> seen;
  for (int i = 0; i < 3; ++i) {
    const std::optional<Bytes> d = socket.Receive(kHangGuardMs);
    ASSERT_TRUE(d) << "answer " << i << " missing";
    const std::optional<IcmpDatagram> read = ReadIcmpDatagram(*d, IpFamily::V6);
    ASSERT_TRUE(read);
    Judged judged{read->source.ToString(), {}};
    for (const EchoProbe& probe : probes)
      judged.second.push_back(MatchProbe(*read, probe));
    seen.push_back(judged);
  }
  std::sort(seen.begin(), seen.end());
  using M = ProbeMatch;
  EXPECT_EQ(seen, (std::vector<Judged>{
                      {"2001:db8:1::5", {M::Echo, M::None, M::None}},
                      {"2001:db8:1::6", {M::None, M::TtlExpired, M::None}},
                      {"2001:db8:1::8", {M::None, M::None, M::None}},
                  }));
  EXPECT_EQ(process.Wait(kHangGuardMs), 0);
}

}  // namespace
