#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "echo/IcmpClient.h"
#include "echo/ReplyDecoder.h"
#include "tests/support/Datagrams.h"

using namespace batchping;

namespace {

constexpr std::uint16_t kId = 0x1234;
constexpr std::uint16_t kSeq = 3489;
const Bytes kData(44, 0x45);  // what the request carried after its header

// The request as it left for 192.0.2.2, and the probe that stands for it.
Bytes Request(std::uint16_t id = kId, std::uint16_t seq = kSeq,
              const std::string& to = "192.0.2.2") {
  return Ipv4("192.0.2.1", 128, Icmp(8, id, seq, kData), 20, 1, to);
}
const EchoProbe kProbe{{192, 0, 2, 2}, kId, kSeq, kData};

Bytes Reply(const std::string& from, std::uint16_t id = kId, std::uint16_t seq = kSeq,
            const Bytes& data = kData) {
  return Ipv4(from, 64, Icmp(0, id, seq, data));
}

// d with one byte changed after it was sealed: its checksum no longer holds.
Bytes Flipped(Bytes d, std::size_t at) {
  d[at] ^= 0x10;
  return d;
}

struct Case {
  std::string name;
  Bytes datagram;
  // Expected: matched outcome, or nullopt for "dropped".
  std::optional<TReplyOutcome> outcome;
  std::string error = {};  // a raised message instead
};

TEST(ReplyDecoder, DecodesTableOfDatagrams) {
  Bytes otherData = kData;
  otherData[0] ^= 1;
  const Bytes quote = Head(Request(), 28);
  Bytes otherQuotedData = Request();
  otherQuotedData[40] ^= 1;
  Bytes paddedQuote = Request();
  paddedQuote.resize(128 + 20, 0);  // a quote padded for extensions
  const Case cases[] = {
      {"echo reply", Reply("192.0.2.2"), roEcho},
      {"own echo request", Request(), std::nullopt},
      {"echo request back from the destination",
       Ipv4("192.0.2.2", 64, Icmp(8, kId, kSeq, kData)), std::nullopt},
      {"echo, other sequence", Reply("192.0.2.2", kId, kSeq + 1), std::nullopt},
      {"echo, other identifier", Reply("192.0.2.2", kId + 1, kSeq), std::nullopt},
      {"echo from another address", Reply("203.0.113.99"), std::nullopt},
      {"echo, other data", Reply("192.0.2.2", kId, kSeq, otherData), std::nullopt},
      {"echo, data cut short", Reply("192.0.2.2", kId, kSeq, Head(kData, 40)),
       std::nullopt},
      {"echo, data with more", Reply("192.0.2.2", kId, kSeq, Bytes(45, 0x45)),
       std::nullopt},
      {"echo reply over the area, ours", Reply("192.0.2.2", kId, kSeq, Bytes(1200, 0x45)),
       std::nullopt, "Socket Error # 10040\r\nMessage too long."},
      {"echo reply over the area, someone else's",
       Reply("192.0.2.2", kId + 1, kSeq, Bytes(1200, 0x45)), std::nullopt},
      {"unreachable quoting request", Ipv4("10.0.0.1", 63, IcmpError(3, quote)),
       roUnreachable},
      {"time exceeded quoting request", Ipv4("10.0.0.1", 63, IcmpError(11, quote)),
       roTtlExpired},
      {"unreachable quoting other sequence",
       Ipv4("10.0.0.1", 63, IcmpError(3, Head(Request(kId, kSeq + 1), 28))),
       std::nullopt},
      {"unreachable quoting a request to another address",
       Ipv4("10.0.0.1", 63, IcmpError(3, Head(Request(kId, kSeq, "203.0.113.7"), 28))),
       std::nullopt},
      {"unreachable quoting a UDP datagram",
       Ipv4("10.0.0.1", 63,
            IcmpError(3, Ipv4("192.0.2.1", 64, Icmp(8, kId, kSeq), 20, 17, "192.0.2.2"))),
       std::nullopt},
      {"unreachable cut inside the quoted header",
       Ipv4("10.0.0.1", 63, IcmpError(3, Head(Request(), 26))), std::nullopt},
      {"unreachable with no quote", Ipv4("10.0.0.1", 63, IcmpError(3, {})), std::nullopt},
      {"outer header with options, quote without",
       Ipv4("10.0.0.1", 63, IcmpError(3, quote), 24), roUnreachable},
      {"quoted header with options",
       Ipv4(
           "10.0.0.1", 63,
           IcmpError(11, Ipv4("192.0.2.1", 128, Icmp(8, kId, kSeq), 28, 1, "192.0.2.2"))),
       roTtlExpired},
      {"unreachable quoting the whole request",
       Ipv4("10.0.0.1", 63, IcmpError(3, Request())), roUnreachable},
      {"unreachable quoting the request padded past its end",
       Ipv4("10.0.0.1", 63, IcmpError(3, paddedQuote)), roUnreachable},
      {"unreachable quoting part of the request's data",
       Ipv4("10.0.0.1", 63, IcmpError(3, Head(Request(), 30))), roUnreachable},
      {"unreachable quoting other data",
       Ipv4("10.0.0.1", 63, IcmpError(3, otherQuotedData)), std::nullopt},
      {"echo reply, ICMP checksum wrong", Flipped(Reply("192.0.2.2"), 22), std::nullopt},
      {"echo reply, IPv4 header checksum wrong", Flipped(Reply("192.0.2.2"), 10),
       std::nullopt},
      {"echo reply, damaged data", Flipped(Reply("192.0.2.2"), 60), std::nullopt},
      {"unreachable, ICMP checksum wrong",
       Flipped(Ipv4("10.0.0.1", 63, IcmpError(3, quote)), 23), std::nullopt},
      {"unreachable, IPv4 header checksum wrong",
       Flipped(Ipv4("10.0.0.1", 63, IcmpError(3, quote)), 11), std::nullopt},
      {"echo reply over the area, ours, checksum wrong",
       Flipped(Reply("192.0.2.2", kId, kSeq, Bytes(1200, 0x45)), 22), std::nullopt},
      {"parameter problem quoting request, checksum wrong",
       Flipped(Ipv4("10.0.0.1", 63, IcmpError(12, quote)), 22), std::nullopt},
      {"redirect quoting request", Ipv4("10.0.0.1", 63, IcmpError(5, quote)),
       std::nullopt},
      {"parameter problem quoting request", Ipv4("10.0.0.1", 63, IcmpError(12, quote)),
       std::nullopt, "Non-echo type response received"},
      {"unrelated parameter problem",
       Ipv4("10.0.0.1", 63, IcmpError(12, Head(Request(kId + 1), 28))), std::nullopt},
      {"timestamp reply", Ipv4("10.0.0.1", 63, Icmp(14, kId, kSeq, Bytes(12, 0))),
       std::nullopt},
      {"27 bytes", Head(Reply("192.0.2.2"), 27), std::nullopt,
       "Not enough bytes received"},
      {"28 bytes, no data", Reply("192.0.2.2", kId, kSeq, {}), std::nullopt},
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
        DecodeDatagram(c.datagram, kProbe, status);
        ADD_FAILURE() << "no exception";
      } catch (const EIdException& e) {
        EXPECT_EQ(e.Message(), c.error);
      }
      continue;
    }
    const bool matched = DecodeDatagram(c.datagram, kProbe, status);
    ASSERT_EQ(matched, c.outcome.has_value());
    if (!matched) continue;
    EXPECT_EQ(status.Outcome, *c.outcome);
    EXPECT_EQ(status.ReceivedBytes, static_cast<int>(c.datagram.size()));
    EXPECT_EQ(status.Sequence, kSeq);
    EXPECT_EQ(status.IcmpType, c.datagram[(c.datagram[0] & 15) * 4]);
  }
}

// A datagram cut to fit its buffer cannot have its checksum checked: it is
// taken as nothing but an echo reply too long to take.
TEST(ReplyDecoder, CutDatagramIsOnlyEverTooLong) {
  const Bytes longReply = Reply("192.0.2.2", kId, kSeq, Bytes(1400, 0x45));
  const Bytes longError = Ipv4("10.0.0.1", 63, IcmpError(3, Request()));
  const struct {
    const char* name;
    Bytes whole;
    std::size_t kept;
    ProbeMatch match;
  } cases[] = {
      {"echo reply, ours", longReply, 1280, ProbeMatch::TooLong},
      {"echo reply, ours, damaged", Flipped(longReply, 22), 1280, ProbeMatch::TooLong},
      {"echo reply, someone else's", Reply("192.0.2.2", kId + 1, kSeq, Bytes(1400, 0x45)),
       1280, ProbeMatch::None},
      {"unreachable quoting the request", longError, 60, ProbeMatch::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<IcmpDatagram> d = ReadIcmpDatagram(Head(c.whole, c.kept), c.whole.size());
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->cut);
    EXPECT_EQ(d->size, c.whole.size());
    EXPECT_EQ(MatchProbe(*d, kProbe), c.match);
  }
}

TEST(ReplyDecoder, EchoReplyFillsEveryField) {
  TReplyStatus status;
  const EchoProbe probe{{192, 168, 1, 1}, kId, kSeq, kData};
  ASSERT_TRUE(DecodeDatagram(Reply("192.168.1.1"), probe, status));
  EXPECT_EQ(status.ReceivedBytes, 72);
  EXPECT_EQ(status.SourceAddress, "192.168.1.1");
  EXPECT_EQ(status.IcmpType, 0);
  EXPECT_EQ(status.Ttl, 64);
  EXPECT_EQ(status.Outcome, roEcho);
}

TEST(ReplyDecoder, TimedOutStatus) {
  TReplyStatus status;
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
