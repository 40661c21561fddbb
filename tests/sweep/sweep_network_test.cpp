// Whole sweeps against the kernel: routers that answer with errors, sends
// the kernel refuses, a /16 on loopback, silent addresses and stops; the
// sequence wrap and the kernel's answers over both kinds of socket, and the
// sweep as a user without rights.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "echo/EchoRequest.h"
#include "platform/Checksum.h"
#include "platform/IcmpEndpoint.h"
#include "platform/IdException.h"
#include "sweep/ProbeTag.h"
#include "tests/support/HangGuard.h"
#include "tests/support/SweepSources.h"
#include "tests/support/Netns.h"
#include "tests/support/SocketKinds.h"
#include "tests/sweep/SweepHarness.h"

namespace batchping {
namespace {

// client 192.0.2.1 -- 192.0.2.254 router 198.51.100.254 -- 198.51.100.2 far
//
// The far namespace answers echo for 198.51.100.2..4 and forwards; the
// router has no route to 203.0.113.0/25 and sends 203.0.113.128/25 to the
// far side, which sends it back: a loop that ends in "time exceeded". The
// client refuses to send to some addresses itself.
struct RoutedNetwork {
  RoutedNetwork() {
    netns::Link(client, "veth0", "192.0.2.1/24", router, "veth0", "192.0.2.254/24");
    netns::Link(router, "veth1", "198.51.100.254/24", far, "veth0", "198.51.100.2/24");
    far.Ip({"addr", "add", "198.51.100.3/24", "dev", "veth0"});
    far.Ip({"addr", "add", "198.51.100.4/24", "dev", "veth0"});
    client.Ip({"route", "add", "default", "via", "192.0.2.254"});
    client.Ip({"route", "add", "unreachable", "203.0.113.200/32"});
    client.Ip({"route", "add", "prohibit", "203.0.113.201/32"});
    client.Ip({"route", "add", "throw", "203.0.113.202/32"});
    router.Sysctl("net/ipv4/ip_forward", "1");
    router.Ip({"route", "add", "203.0.113.128/25", "via", "198.51.100.2"});
    far.Sysctl("net/ipv4/ip_forward", "1");
    far.Ip({"route", "add", "default", "via", "198.51.100.254"});
    client.AllowPingSockets();
  }
  netns::Namespace client{"client"}, router{"router"}, far{"far"};
};

struct Expected {
  const char* address;
  TReplyOutcome outcome;
  std::uint8_t icmpType;
  int errorCode;
};

class SweepKinds : public ::testing::TestWithParam<SocketKind> {
 protected:
  void SetUp() override { REQUIRE_NETNS(); }
};
INSTANTIATE_TEST_SUITE_P(Kinds, SweepKinds, ::testing::ValuesIn(kBothSocketKinds),
                         [](const auto& p) { return KindName(p.param); });

// Failed sends in the middle of the list end only their own address.
TEST_P(SweepKinds, RouterErrorsAndRefusedSendsEndOnlyTheirAddress) {
  RoutedNetwork net;
  const Expected expected[] = {
      {"198.51.100.2", roEcho, 0, 0},
      {"203.0.113.5", roUnreachable, 3, 0},  // the router's "net unreachable"
      {"203.0.113.200", roError, 0, 10065},  // unreachable route: no route to host
      {"198.51.100.3", roEcho, 0, 0},
      {"192.0.2.255", roError, 0, 10013},  // broadcast, not allowed on the socket
      {"203.0.113.130", roTtlExpired, 11, 0},
      {"203.0.113.201", roError, 0, 10013},  // prohibited route
      {"203.0.113.202", roError, 0, 10051},  // no route at all
      {"198.51.100.4", roEcho, 0, 0},
  };
  std::vector<std::string> hosts;
  for (const Expected& e : expected) hosts.push_back(e.address);
  SweepOptions options;
  options.timeoutMs = 60'000;  // every address answers or fails: only a hang waits this long
  options.socket.kind = GetParam();
  const SweepRecordings r = SweepFrom(net.client, options, hosts);
  EXPECT_EQ(r.stats.socketKind, GetParam());
  ASSERT_EQ(r.deliveries.size(), hosts.size());
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    const SweepResult& got = r.deliveries[i].result;
    SCOPED_TRACE(hosts[i]);
    EXPECT_EQ(got.index, i);
    EXPECT_EQ(Text(got.address), hosts[i]);
    EXPECT_EQ(got.outcome, expected[i].outcome);
    EXPECT_EQ(got.icmpType, expected[i].icmpType);
    EXPECT_EQ(got.errorCode, expected[i].errorCode);
    EXPECT_LT(got.roundTripMs, static_cast<unsigned>(options.timeoutMs));  // an answer
  }
  EXPECT_EQ(r.stats.sendFailures, 4u);
  EXPECT_EQ(r.stats.requestsSent, hosts.size() - 4);
}

// 127.0.0.0/16 at full speed: the sequence numbers wrap, yet every host
// answers and is credited in order.
// The kernel filter of a raw socket: of the echo replies on loopback only
// those whose tag the sweep's keys decode are queued (ours, and the one in
// 256 of a stranger's that happens to decode); ICMP errors all pass.
TEST(SweepNetwork, ReplyFilterQueuesOnlyTagsOfOurs) {
  REQUIRE_NETNS();
  netns::Namespace alone("filter");
  netns::ScopedEnter inside(alone);
  const ProbeTag ours = ProbeTag::Random(), stranger = ProbeTag::Random();
  IcmpEndpoint sender, receiver;
  EndpointOptions raw;
  raw.kind = SocketKind::Raw;
  ASSERT_FALSE(sender.Open(raw));
  ASSERT_FALSE(receiver.Open(raw));
  ASSERT_FALSE(receiver.SetTypeFilter(kAnswerTypesV4));
  ASSERT_FALSE(receiver.AttachFilter(ours.ReplyFilter()));
  receiver.SetReceiveBuffer(4 << 20);  // room for all of them

  const IpAddress loopback = *IpAddress::Parse("127.0.0.1");
  std::vector<std::uint32_t> expected;  // the tags of the echo replies to come
  const auto send = [&](std::uint8_t type, std::uint32_t tag) {
    std::array<std::uint8_t, 52> message{};
    BuildSizedEchoRequest(message.data(), ProbeTag::Identifier(tag), ProbeTag::Sequence(tag),
                          0, 0, EchoRequest::kDefaultDataSize);
    message[0] = type;
    SealChecksum(message, 2);
    ASSERT_FALSE(sender.SendTo(message, loopback).error);
  };
  for (std::uint32_t i = 0; i < 300; ++i) {
    send(0, ours.Encode(i));
    expected.push_back(ours.Encode(i));
    send(0, stranger.Encode(i));
    if (ours.Decode(stranger.Encode(i))) expected.push_back(stranger.Encode(i));
  }
  send(3, stranger.Encode(0));  // an error: the decoder's to judge
  std::vector<std::uint32_t> replies;
  int errors = 0;
  std::vector<std::uint8_t> area(64 * 1500);
  std::vector<IncomingDatagram> slots(64);
  for (std::size_t i = 0; i < slots.size(); ++i) {
    slots[i].buffer = std::span(area).subspan(i * 1500, 1500);
  }
  const std::uint64_t deadline = MonotonicNs() + kHangGuardNs;
  // Until all that should come came, then what else is queued.
  for (bool last = false; !last;) {
    last = replies.size() >= expected.size() && errors >= 1;
    if (!last && !receiver.WaitReadable(deadline)) {
      ASSERT_LT(MonotonicNs(), deadline) << replies.size() << " replies, " << errors << " errors";
      continue;
    }
    SocketError error;
    const std::size_t count = receiver.ReceiveBatch(slots, error);
    ASSERT_FALSE(error);
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t* d = slots[i].buffer.data();
      const std::size_t at = (d[0] & 0x0F) * 4u;
      if (d[at] != 0) {
        ++errors;
        continue;
      }
      replies.push_back(ProbeTag::FromFields(
          static_cast<std::uint16_t>(d[at + 4] | d[at + 5] << 8),
          static_cast<std::uint16_t>(d[at + 6] | d[at + 7] << 8)));
    }
  }
  EXPECT_EQ(replies, expected);
  EXPECT_EQ(errors, 1);
}

TEST(SweepNetwork, LoopbackSlash16AllAnswerInOrder) {
  REQUIRE_NETNS();
  netns::Namespace ns("loop16");
  SweepOptions options;
  options.timeoutMs = 3000;
  Sweep sweep(options);
  const SweepRecordings r = SweepFrom(ns, sweep, CidrHosts({127, 0, 0, 0}, 16));
  ASSERT_EQ(r.deliveries.size(), 65534u);
  std::size_t notEcho = 0, misplaced = 0;
  for (std::size_t i = 0; i < r.deliveries.size(); ++i) {
    const SweepResult& got = r.deliveries[i].result;
    const std::uint32_t host = static_cast<std::uint32_t>(i + 1);
    const IpAddress::V4Bytes want{127, 0, static_cast<std::uint8_t>(host >> 8),
                            static_cast<std::uint8_t>(host)};
    if (got.index != i || got.address != IpAddress::FromV4(want)) ++misplaced;
    if (got.outcome != roEcho) ++notEcho;
  }
  EXPECT_EQ(misplaced, 0u);
  EXPECT_EQ(notEcho, 0u);
  EXPECT_EQ(r.stats.answers, 65534u);
  EXPECT_EQ(r.stats.kernelDrops, 0u);
}

// The sockets asked for; refused, the test fails with the refusal.
std::unique_ptr<SweepTransport> Opened(const TransportOptions& options) {
  TransportError error;
  std::unique_ptr<SweepTransport> transport = OpenTransport(options, error);
  if (error) error.Raise();
  return transport;
}

// A socket whose datagrams reach the sweep only once `holdUntil` requests
// have gone out, then all at once, the newest first: every request is in
// flight together, long after the sequences wrapped.
class HeldTransport final : public SweepTransport {
 public:
  HeldTransport(SocketKind kind, std::uint64_t holdUntil)
      : inner_(Opened({.kind = kind})), holdUntil_(holdUntil) {}

  SendReport Send(std::span<const OutgoingDatagram> requests) override {
    const SendReport report = inner_->Send(requests);
    sent_ += report.sent;
    return report;
  }
  std::size_t Receive(IpFamily family, std::span<IncomingDatagram> slots,
                      SocketError& error) override {
    for (std::size_t n; (n = inner_->Receive(family, slots, error)) > 0;) {
      for (std::size_t i = 0; i < n; ++i) {
        const auto kept =
            slots[i].buffer.first(std::min(slots[i].size, slots[i].buffer.size()));
        held_.emplace_back(kept.begin(), kept.end());
      }
    }
    if (sent_ < holdUntil_) return 0;
    std::size_t given = 0;
    for (; given < slots.size() && !held_.empty(); ++given) {
      const std::vector<std::uint8_t>& d = held_.back();
      std::copy(d.begin(), d.end(), slots[given].buffer.begin());
      slots[given].size = d.size();
      held_.pop_back();
    }
    return given;
  }
  SocketReadiness Wait(bool wantWritable, std::uint64_t timeoutNs,
                       Waker* waker) override {
    return inner_->Wait(wantWritable, timeoutNs, waker);
  }
  std::uint64_t KernelDrops() const override { return inner_->KernelDrops(); }
  int ReceiveBufferBytes() const override { return inner_->ReceiveBufferBytes(); }
  SocketKind Kind() const override { return inner_->Kind(); }
  std::optional<std::uint16_t> FixedIdentifier(IpFamily family) const override {
    return inner_->FixedIdentifier(family);
  }

 private:
  std::unique_ptr<SweepTransport> inner_;
  std::uint64_t holdUntil_, sent_ = 0;
  std::vector<std::vector<std::uint8_t>> held_;
};

// 70,000 loopback hosts, answered newest first once as many as can be are
// in flight: all of them over a raw socket, more than there are sequence
// numbers; over a datagram socket 65,536, its window's limit, each sequence
// in use, and the rest as the window moves on and the sequences wrap. Each
// answer goes to its own host all the same.
TEST_P(SweepKinds, WrappedSequencesStillNameOneHost) {
  netns::Namespace ns("wrap");
  ns.AllowPingSockets();
  constexpr std::uint64_t kHosts = 70'000;
  const std::uint64_t inFlight = GetParam() == SocketKind::Raw ? kHosts : 65'536;
  SweepOptions options;
  options.timeoutMs = 10'000;
  std::unique_ptr<SweepTransport> transport;
  {
    netns::ScopedEnter inside(ns);
    transport = std::make_unique<HeldTransport>(GetParam(), inFlight);
  }
  Sweep sweep(options, std::move(transport));
  const std::uint32_t first = 127u << 24 | 1;
  const SweepRecordings r = SweepFrom(ns, sweep, AddressRange(first, kHosts));
  ASSERT_EQ(r.deliveries.size(), kHosts);
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < r.deliveries.size(); ++i) {
    const SweepResult& got = r.deliveries[i].result;
    const std::uint32_t host = first + static_cast<std::uint32_t>(i);
    const IpAddress::V4Bytes want{127, static_cast<std::uint8_t>(host >> 16),
                            static_cast<std::uint8_t>(host >> 8),
                            static_cast<std::uint8_t>(host)};
    if (got.index != i || got.address != IpAddress::FromV4(want) || got.outcome != roEcho) ++wrong;
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(r.stats.answers, kHosts);
  EXPECT_EQ(r.stats.socketKind, GetParam());
}

// The sweep's sockets, watched: when each call began and ended on the
// sweep's own clock, and when each answer arrived as the sweep reckons it
// (the clock read that follows the receive, less the kernel's age).
class WatchedTransport final : public SweepTransport {
 public:
  // A request as it left: its family, identifier and sequence (wire
  // bytes), the start of the call that sent it and the end of the last
  // call on the sockets before that one.
  struct Request {
    bool v6;
    std::uint32_t fields;
    std::uint64_t callNs, afterNs;
  };
  std::vector<Request> requests;
  std::vector<std::pair<Request, std::uint64_t>> arrivals;  // answer's fields, arrival

  explicit WatchedTransport(SocketKind kind) : inner_(Opened({.kind = kind})) {}

  // The sweep's clock.
  std::uint64_t Clock() {
    const std::uint64_t now = MonotonicNs();
    for (const Answer& a : received_) {
      arrivals.push_back({{a.v6, a.fields, 0, 0}, now - (a.ageNs ? *a.ageNs : 0)});
    }
    received_.clear();
    return now;
  }

  SendReport Send(std::span<const OutgoingDatagram> r) override {
    return Watch(r, [&] { return inner_->Send(r); });
  }
  std::size_t Receive(IpFamily family, std::span<IncomingDatagram> slots,
                      SocketError& error) override {
    return Keep(family == IpFamily::V6, slots, inner_->Receive(family, slots, error));
  }
  SocketError Open(IpFamily family) override { return Ended(inner_->Open(family)); }
  SocketReadiness Wait(bool writable, std::uint64_t timeoutNs, Waker* waker) override {
    return Ended(inner_->Wait(writable, timeoutNs, waker));
  }
  SocketReadiness Doze(bool writable, std::uint64_t timeoutNs, Waker* waker) override {
    return Ended(inner_->Doze(writable, timeoutNs, waker));
  }
  bool StampsArrivals() const override { return inner_->StampsArrivals(); }
  std::uint64_t KernelDrops() const override { return inner_->KernelDrops(); }
  int ReceiveBufferBytes() const override { return inner_->ReceiveBufferBytes(); }
  SocketKind Kind() const override { return inner_->Kind(); }
  std::optional<std::uint16_t> FixedIdentifier(IpFamily family) const override {
    return inner_->FixedIdentifier(family);
  }

 private:
  struct Answer {
    bool v6;
    std::uint32_t fields;
    std::optional<std::uint64_t> ageNs;
  };
  static std::uint32_t Fields(std::span<const std::uint8_t> icmp) {
    return icmp.size() < 8 ? 0
                           : std::uint32_t{icmp[4]} << 24 | std::uint32_t{icmp[5]} << 16 |
                                 std::uint32_t{icmp[6]} << 8 | icmp[7];
  }
  template <typename T>
  T Ended(T result) {
    lastEndNs_ = MonotonicNs();
    return result;
  }
  template <typename Call>
  SendReport Watch(std::span<const OutgoingDatagram> datagrams, Call call) {
    const std::uint64_t after = lastEndNs_, start = MonotonicNs();
    const SendReport report = Ended(call());
    for (std::size_t i = 0; i < report.sent; ++i) {
      requests.push_back({datagrams[i].to.IsV6(), Fields(datagrams[i].bytes), start, after});
    }
    return report;
  }
  std::size_t Keep(bool v6, std::span<IncomingDatagram> slots, std::size_t count) {
    lastEndNs_ = MonotonicNs();
    for (std::size_t i = 0; i < count; ++i) {
      const auto bytes = slots[i].buffer.first(std::min(slots[i].size, slots[i].buffer.size()));
      const std::size_t header = v6 ? 40 : bytes.empty() ? 0 : (bytes[0] & 0x0F) * 4u;
      if (bytes.size() < header) continue;
      received_.push_back({v6, Fields(bytes.subspan(header)),
                           inner_->StampsArrivals() ? slots[i].ageNs : std::nullopt});
    }
    return count;
  }

  std::unique_ptr<SweepTransport> inner_;
  std::uint64_t lastEndNs_ = 0;
  std::vector<Answer> received_;
};

// A probe's round trip counts from the call that sent it to its answer's
// arrival, nothing before: not the opening of the IPv6 socket (the first
// IPv6 address's work), nor the other family's send. So the first probe
// of a list is no outlier beside the others: on loopback each round trip
// lies between its answer's arrival less the start of its send call and
// its arrival less the end of whatever the sweep did on its sockets before
// that call (1 us either way for rounding), as the sweep's clock and the
// kernel's stamps tell.
TEST_P(SweepKinds, RoundTripsCountFromTheSendOnly) {
  netns::Namespace ns("first");
  ns.AllowPingSockets();
  for (const std::uint32_t rate : {0u, 1000u}) {
    SCOPED_TRACE(std::to_string(rate) + " a second");
    std::unique_ptr<WatchedTransport> owned;
    {
      netns::ScopedEnter inside(ns);
      owned = std::make_unique<WatchedTransport>(GetParam());
    }
    WatchedTransport& watched = *owned;
    SweepOptions options;
    options.rate = rate;
    Sweep sweep(options, std::move(owned), [&watched] { return watched.Clock(); });
    const SweepRecordings r = SweepFrom(
        ns, sweep,
        AddressList({*IpAddress::Parse("::1"), *IpAddress::Parse("::1"),
                     *IpAddress::Parse("127.0.0.1")}));
    ASSERT_EQ(r.deliveries.size(), 3u);
    ASSERT_EQ(watched.requests.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      const SweepResult& got = r.deliveries[i].result;
      ASSERT_EQ(got.outcome, roEcho);
      const WatchedTransport::Request& sent = watched.requests[i];
      const auto arrival = std::find_if(
          watched.arrivals.begin(), watched.arrivals.end(), [&](const auto& a) {
            return a.first.v6 == sent.v6 && a.first.fields == sent.fields;
          });
      ASSERT_NE(arrival, watched.arrivals.end());
      EXPECT_LE(got.roundTripUs, (arrival->second - sent.afterNs) / 1000 + 1);
      EXPECT_GE(got.roundTripUs + 1, (arrival->second - sent.callNs) / 1000);
    }
  }
}

// The socket tells how long ago each answer arrived (the kernel's receive
// stamp), so an answer left queued keeps its true age: at least the time
// it is known to have waited (from when the socket was seen readable to
// the receive) and no more than the time since its request left, both
// read on the stamps' clock (the system's). The kernel switches stamping
// on for the whole system a moment after a socket asks (unless another
// socket has it on already); an answer that came before is stamped only
// as it is read and reported without an age. So the first requests may
// come back without one; an age, once told, is true.
TEST_P(SweepKinds, AnswersCarryTheirAge) {
  netns::Namespace ns("age");
  ns.AllowPingSockets();
  netns::ScopedEnter inside(ns);
  const std::unique_ptr<SweepTransport> transport = Opened({.kind = GetParam()});
  ASSERT_TRUE(transport->StampsArrivals());
  const auto systemNs = [] {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u +
           static_cast<std::uint64_t>(now.tv_nsec);
  };
  std::optional<std::uint64_t> age;
  for (std::uint16_t sequence = 1; sequence <= 20 && !age; ++sequence) {
    std::uint8_t request[EchoRequest::kSize];
    const int size = BuildSizedEchoRequest(request, 0x4242, sequence, 0, 0,
                                           EchoRequest::kDefaultDataSize);
    const OutgoingDatagram out{
        std::span<const std::uint8_t>(request, static_cast<std::size_t>(size)),
        IpAddress::FromV4({127, 0, 0, 1})};
    const std::uint64_t sentNs = systemNs();
    ASSERT_EQ(transport->Send(std::span(&out, 1)).sent, 1u);
    ASSERT_TRUE(transport->Wait(false, kHangGuardNs, nullptr).readable);
    const std::uint64_t seenNs = systemNs();  // the oldest datagram queued came before
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // left queued a while
    std::vector<std::uint8_t> area(1280);
    IncomingDatagram slot{area, 0, std::nullopt};
    SocketError error;
    const std::uint64_t beforeNs = systemNs();
    ASSERT_EQ(transport->Receive(IpFamily::V4, std::span(&slot, 1), error), 1u);
    const std::uint64_t afterNs = systemNs();
    EXPECT_EQ(error.code, 0);
    age = slot.ageNs;
    if (age) {
      EXPECT_GE(*age, beforeNs - seenNs);
      EXPECT_LE(*age, afterNs - sentNs);
    }
  }
  ASSERT_TRUE(age.has_value()) << "stamping never came on";
}

// The kernel's count of datagrams dropped for a full receive queue reaches
// the statistics; the addresses whose answers were dropped time out.
TEST_P(SweepKinds, KernelDropsAreCounted) {
  netns::Namespace ns("drops");
  ns.AllowPingSockets();
  SweepOptions options;
  options.timeoutMs = 300;
  options.socket.kind = GetParam();
  options.socket.receiveBufferBytes = 1;  // the kernel's least
  Sweep sweep(options);
  const SweepRecordings r = SweepFrom(ns, sweep, CidrHosts({127, 0, 0, 0}, 22));
  ASSERT_EQ(r.deliveries.size(), 1022u);
  std::uint64_t timedOut = 0;
  for (const Delivery& d : r.deliveries) {
    if (d.result.outcome == roTimedOut) ++timedOut;
  }
  // The count is the kernel's own (some kernels count a datagram twice),
  // as reported with the latest datagram read.
  EXPECT_GT(r.stats.kernelDrops, 0u);
  EXPECT_GT(timedOut, 0u);
  EXPECT_EQ(r.stats.answers + timedOut, 1022u);
}

// An IPv4 source address refuses the IPv6 socket, and only that: requests
// to IPv6 addresses fail 10047 where they stand in a batch, IPv4 ones
// still leave, before and after.
TEST(SweepNetwork, RefusedIPv6SocketLeavesIPv4Sending) {
  netns::Namespace ns("refused6");
  netns::ScopedEnter inside(ns);
  const std::unique_ptr<SweepTransport> transport =
      Opened({.kind = SocketKind::Raw, .source = "127.0.0.1"});
  std::uint8_t request[EchoRequest::kSize];
  const auto bytes = std::span<const std::uint8_t>(
      request, static_cast<std::size_t>(BuildSizedEchoRequest(
                   request, 0x4242, 1, 0, 0, EchoRequest::kDefaultDataSize)));
  const IpAddress v4 = IpAddress::FromV4({127, 0, 0, 1});
  const IpAddress v6 = *IpAddress::ParseV6("::1");
  const OutgoingDatagram batch[] = {{bytes, v4}, {bytes, v6}, {bytes, v4}};
  const SendReport mixed = transport->Send(batch);
  EXPECT_EQ(mixed.sent, 1u);
  EXPECT_EQ(mixed.error.code, SocketErrors::AddressFamilyNotSupported);
  EXPECT_EQ(transport->Open(IpFamily::V6).code, SocketErrors::AddressFamilyNotSupported);
  EXPECT_FALSE(transport->Open(IpFamily::V4));
  const SendReport after = transport->Send(std::span(batch).last(1));
  EXPECT_EQ(after.sent, 1u);
  EXPECT_FALSE(after.error);
}

struct NoWaitCase {
  const char* name;
  int timeoutMs;
};

void PrintTo(const NoWaitCase& c, std::ostream* os) { *os << c.timeoutMs << " ms"; }

class SweepNoWait : public ::testing::TestWithParam<NoWaitCase> {};

// Time-out 0 takes only answers already queued; a negative one takes none.
// Neither waits: on a clock that stands still, where any wait for a
// deadline or a send slot would never end, the sweep still ends.
TEST_P(SweepNoWait, EndsWithoutWaiting) {
  REQUIRE_NETNS();
  netns::Namespace ns("nowait");
  SweepOptions options;
  options.timeoutMs = GetParam().timeoutMs;
  options.rate = 0;
  std::unique_ptr<SweepTransport> transport;
  {
    netns::ScopedEnter inside(ns);
    transport = Opened({});
  }
  Sweep sweep(options, std::move(transport), [] { return std::uint64_t{1'000'000'000}; });
  const SweepRecordings r = SweepFrom(ns, sweep, CidrHosts({127, 0, 0, 0}, 24));
  ASSERT_EQ(r.deliveries.size(), 254u);
  for (const Delivery& d : r.deliveries) {
    if (options.timeoutMs < 0) {
      EXPECT_EQ(d.result.outcome, roTimedOut);
    } else {
      EXPECT_TRUE(d.result.outcome == roTimedOut || d.result.outcome == roEcho);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sweep, SweepNoWait,
                         ::testing::Values(NoWaitCase{"Zero", 0},
                                           NoWaitCase{"Negative", -1}),
                         [](const auto& c) { return std::string(c.param.name); });

Sweep* signalledSweep = nullptr;
void StopOnSignal(int) { signalledSweep->RequestStop(); }

// A stop signal while silent addresses are being swept, once more than 100
// requests were seen going out (a raw socket of the test's own sees every
// echo request of the namespace): no request after it, the ones sent time
// out as usual (each after its whole time-out, on the sweep's clock), and
// only they are delivered. The stop stays: the next run sends nothing and
// takes nothing from its source.
TEST(SweepNetwork, StopDeliversExactlyTheAddressesSent) {
  REQUIRE_NETNS();
  netns::Namespace ns("stop");
  ns.Sysctl("net/ipv4/icmp_echo_ignore_all", "1");
  constexpr std::size_t kSeenBeforeStop = 100;
  netns::IcmpWatch watch(ns);
  SweepOptions options;
  options.timeoutMs = 500;
  options.rate = 2000;
  Sweep sweep(options);

  signalledSweep = &sweep;
  struct sigaction action {
  }, previous{};
  action.sa_handler = StopOnSignal;
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
  const pthread_t sweeping = pthread_self();
  std::thread stopper([sweeping, &watch] {
    watch.WaitFor(kSeenBeforeStop + 1);
    pthread_kill(sweeping, SIGUSR1);
  });
  const SweepRecordings r = SweepFrom(ns, sweep, CidrHosts({127, 16, 0, 0}, 16));
  stopper.join();
  sigaction(SIGUSR1, &previous, nullptr);
  const std::size_t seen = watch.Seen();

  EXPECT_TRUE(r.stats.stopped);
  EXPECT_GT(seen, kSeenBeforeStop);
  EXPECT_GE(r.deliveries.size(), seen);
  EXPECT_LT(r.deliveries.size(), 65534u);
  EXPECT_EQ(r.deliveries.size(), r.stats.requestsSent);
  EXPECT_EQ(r.returned, r.deliveries.size());
  for (std::size_t i = 0; i < r.deliveries.size(); ++i) {
    EXPECT_EQ(r.deliveries[i].result.index, i);
    EXPECT_EQ(r.deliveries[i].result.outcome, roTimedOut);
    EXPECT_GE(r.deliveries[i].result.roundTripMs, static_cast<unsigned>(options.timeoutMs));
  }

  bool pulled = false;
  const SweepRecordings again = SweepFrom(ns, sweep, [&](IpAddress&) {
    pulled = true;
    return true;
  });
  EXPECT_FALSE(pulled);
  EXPECT_EQ(again.returned, 0u);
  EXPECT_EQ(again.stats.requestsSent, 0u);
}

// The sweep as the user nobody, in a child: over a datagram socket where
// the namespace admits the user's group, "Cannot allocate socket." before
// any address is taken where it does not, or when a raw socket is forced.
struct NobodyCase {
  const char* name;
  const char* groups;  // the namespace's ping_group_range
  SocketKind kind;
  int exitCode;  // 0: swept over a datagram socket; 1: refused
};

void PrintTo(const NobodyCase& c, std::ostream* os) { *os << c.name; }

class SweepNobody : public ::testing::TestWithParam<NobodyCase> {};

TEST_P(SweepNobody, SweepsOverDatagramsOrIsRefusedBeforeAnythingIsPulled) {
  REQUIRE_NETNS();
  const NobodyCase& c = GetParam();
  netns::Namespace ns("nobody");
  ns.AllowPingSockets(c.groups);
  ChildPlace place;
  place.netns = ns.Name();
  place.unprivileged = true;
  const int code = RunInChild(place, [&c] {
    bool pulled = false;
    SweepOptions options;
    options.timeoutMs = 2000;
    options.socket.kind = c.kind;
    Sweep sweep(options);
    try {
      std::uint64_t echoes = 0;
      const SweepSource hosts = CidrHosts({127, 0, 0, 0}, 27);
      sweep.Run(
          [&](IpAddress& address) {
            pulled = true;
            return hosts(address);
          },
          [&](const SweepResult& r) { echoes += r.outcome == roEcho ? 1 : 0; });
      const bool dgram = sweep.Stats().socketKind == SocketKind::Datagram;
      return echoes == 30 && dgram ? 0 : 10;
    } catch (const EIdInvalidSocket& e) {
      return pulled ? 11 : std::string(e.what()) == "Cannot allocate socket." ? 1 : 12;
    }
  });
  EXPECT_EQ(code, c.exitCode);
}

const NobodyCase kNobodyCases[] = {
    {"AutoGetsDatagrams", netns::Namespace::kNobodyOnly, SocketKind::Auto, 0},
    {"ForcedDatagrams", netns::Namespace::kNobodyOnly, SocketKind::Datagram, 0},
    {"ForcedRawIsRefused", netns::Namespace::kNobodyOnly, SocketKind::Raw, 1},
    {"OutsideTheRangeIsRefused", "1 0", SocketKind::Auto, 1},
};
INSTANTIATE_TEST_SUITE_P(Sweep, SweepNobody, ::testing::ValuesIn(kNobodyCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace batchping
