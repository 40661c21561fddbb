/*
 * Builds raw IPv4 datagrams in memory and hands them to DecodeDatagram, so no socket is needed. A
 * datagram ends in one of three ways: matched to kId and kSeq with the status filled in, dropped
 * by a false return, or raised as EIdIcmpException. One table runs through those ways; two further
 * tests look at the fields of an echo reply and at the status FillTimedOut makes without a
 * datagram.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "echo/IcmpClient.h"
#include "echo/ReplyDecoder.h"
#include "tests/support/Datagrams.h"

namespace {

// The two bytes differ here (0x12, 0x34) and in kSeq (0x0D, 0xA1), so a number read in the wrong
// byte order cannot match.
constexpr std::uint16_t kId = 0x1234;
constexpr std::uint16_t kSeq = 3489;

Bytes Request(std::uint16_t id = kId, std::uint16_t seq = kSeq) {
  return Ipv4("192.0.2.1", 128, Icmp(8, id, seq, Bytes(44, 0x45)));
}

// When error is set the row expects a throw and outcome is not looked at; nullopt means "dropped"
// only beside an empty error.
struct Case {
  std::string name;
  Bytes datagram;
  // Expected: matched outcome, or nullopt for "dropped".
  std::optional<TReplyOutcome> outcome;
  std::string error = {};  // a raised message instead
};

TEST(ReplyDecoder, DecodesTableOfDatagrams) {
  Bytes withOptions = IcmpError(3, Request());
  // 28 bytes are a 20-byte IP header and 8 bytes of ICMP; a quote cut at 26 still holds the
  // identifier but not the sequence. A first byte of 0x41 claims 1 * 4 = 4 header bytes and is
  // dropped; 0x4F claims 15 * 4 = 60, the whole datagram, and raises because no ICMP header is
  // left.
  const Case cases[] = {
      {"echo reply", Ipv4("192.168.1.1", 64, Icmp(0, kId, kSeq, Bytes(44, 0x45))),
       roEcho},
      {"own echo request", Request(), roEcho},
      {"echo, other sequence", Ipv4("192.0.2.2", 64, Icmp(0, kId, kSeq + 1)),
       std::nullopt},
      {"echo, other identifier", Ipv4("192.0.2.2", 64, Icmp(0, kId + 1, kSeq)),
       std::nullopt},
      {"unreachable quoting request",
       Ipv4("10.0.0.1", 63, IcmpError(3, Head(Request(), 28))), roUnreachable},
      {"time exceeded quoting request",
       Ipv4("10.0.0.1", 63, IcmpError(11, Head(Request(), 28))), roTtlExpired},
      {"unreachable quoting other sequence",
       Ipv4("10.0.0.1", 63, IcmpError(3, Head(Request(kId, kSeq + 1), 28))),
       std::nullopt},
      {"unreachable quoting a UDP datagram",
       Ipv4("10.0.0.1", 63,
            IcmpError(3, Ipv4("192.0.2.1", 64, Icmp(8, kId, kSeq), 20, 17))),
       std::nullopt},
      {"unreachable cut inside the quoted header",
       Ipv4("10.0.0.1", 63, IcmpError(3, Head(Request(), 26))), std::nullopt},
      {"unreachable with no quote", Ipv4("10.0.0.1", 63, IcmpError(3, {})), std::nullopt},
      {"outer header with options, quote without", Ipv4("10.0.0.1", 63, withOptions, 24),
       roUnreachable},
      {"quoted header with options",
       Ipv4("10.0.0.1", 63,
            IcmpError(11, Ipv4("192.0.2.1", 128, Icmp(8, kId, kSeq), 28))),
       roTtlExpired},
      {"redirect quoting request",
       Ipv4("10.0.0.1", 63, IcmpError(5, Head(Request(), 28))), std::nullopt,
       "Non-echo type response received"},
      {"unrelated redirect",
       Ipv4("10.0.0.1", 63, IcmpError(5, Head(Request(kId + 1), 28))), std::nullopt},
      {"timestamp reply", Ipv4("10.0.0.1", 63, Icmp(14, kId, kSeq, Bytes(12, 0))),
       std::nullopt},
      {"27 bytes", Head(Ipv4("192.0.2.2", 64, Icmp(0, kId, kSeq)), 27), std::nullopt,
       "Not enough bytes received"},
      {"28 bytes", Ipv4("192.0.2.2", 64, Icmp(0, kId, kSeq)), roEcho},
      {"header length below 20", Bytes{0x41, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       std::nullopt},
      {"header length beyond datagram", Bytes(60, 0x4F), std::nullopt,
       "Not enough bytes received"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TReplyStatus status;
    if (!c.error.empty()) {
      try {
        DecodeDatagram(c.datagram, kId, kSeq, status);
        ADD_FAILURE() << "no exception";
      } catch (const EIdIcmpException& e) {
        EXPECT_EQ(e.Message(), c.error);
      }
      continue;
    }
    const bool matched = DecodeDatagram(c.datagram, kId, kSeq, status);
    // Must be an ASSERT: the lines below dereference c.outcome, which is undefined for nullopt.
    ASSERT_EQ(matched, c.outcome.has_value());
    if (!matched) continue;
    EXPECT_EQ(status.Outcome, *c.outcome);
    EXPECT_EQ(status.ReceivedBytes, static_cast<int>(c.datagram.size()));
    EXPECT_EQ(status.Sequence, kSeq);
    // The low four bits of the first byte count 4-byte words: 0x46 gives 6 * 4 = 24, where the
    // ICMP type follows a header with options.
    EXPECT_EQ(status.IcmpType, c.datagram[(c.datagram[0] & 15) * 4]);
  }
}

TEST(ReplyDecoder, EchoReplyFillsEveryField) {
  TReplyStatus status;
  const Bytes reply = Ipv4("192.168.1.1", 64, Icmp(0, kId, kSeq, Bytes(44, 0x45)));
  ASSERT_TRUE(DecodeDatagram(reply, kId, kSeq, status));
  EXPECT_EQ(status.ReceivedBytes, 72);
  EXPECT_EQ(status.SourceAddress, "192.168.1.1");
  EXPECT_EQ(status.IcmpType, 0);
  EXPECT_EQ(status.Ttl, 64);
  EXPECT_EQ(status.Outcome, roEcho);
}

TEST(ReplyDecoder, TimedOutStatus) {
  TReplyStatus status;
  // Set beforehand to show that FillTimedOut leaves the round-trip time as it finds it.
  status.RoundTripMs = 17;
  FillTimedOut(status, 42);
  EXPECT_EQ(status.SourceAddress, "0.0.0.0");
  EXPECT_EQ(status.ReceivedBytes, 0);
  EXPECT_EQ(status.Sequence, 42);
  EXPECT_EQ(status.Ttl, 0);
  EXPECT_EQ(status.Outcome, roTimedOut);
  EXPECT_EQ(status.RoundTripMs, 17u);
}

}  // namespace
