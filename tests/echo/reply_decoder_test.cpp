/*
 * Feeds hand-built IPv4 and IPv6 datagrams to the reply decoder and checks which of them answer a
 * given probe. Small builders make a sealed request, reply or error, and others then damage,
 * readdress or extend it, so that each table row differs from a good answer in one respect.
 * ExpectDecoded runs a table through DecodeDatagram and tells three results apart: matched with an
 * outcome, dropped, or raised as an exception. Cut datagrams go through ReadIcmpDatagram and
 * MatchProbe directly, because the full size has to be given beside the bytes kept.
 */
#include <gtest/gtest.h>

#include <optional>
#include <span>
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
// The probe refers to kData and does not own a copy. kData is defined above it in this file, so it
// is initialized first and outlives the probe.
const EchoProbe kProbe{IpAddress::FromV4({192, 0, 2, 2}), kId, kSeq, kData};

// Type 0 with the probe's own values as defaults; a row overrides just the field it wants to be
// wrong.
Bytes Reply(const std::string& from, std::uint16_t id = kId, std::uint16_t seq = kSeq,
            const Bytes& data = kData) {
  return Ipv4(from, 64, Icmp(0, id, seq, data));
}

// d with one byte changed after it was sealed: its checksum no longer holds.
Bytes Flipped(Bytes d, std::size_t at) {
  // A single changed bit cannot cancel out in the Internet checksum. The rows use offset 10 or 11
  // for the IPv4 header checksum, 22 or 23 for the ICMP checksum behind a 20-byte header, and 42
  // for ICMPv6 behind 40 bytes.
  d[at] ^= 0x10;
  return d;
}

// When error is set it decides the case and outcome is not looked at. Otherwise an outcome means
// the datagram must match, and nullopt means it must be dropped without an exception.
struct Case {
  std::string name;
  Bytes datagram;
  // Expected: matched outcome, or nullopt for "dropped".
  std::optional<TReplyOutcome> outcome;
  std::string error = {};  // a raised message instead
};

// Where the ICMP message of a datagram begins: after its IP header.
std::size_t IcmpAt(const Bytes& d) { return d[0] >> 4 == 6 ? 40 : (d[0] & 15) * 4; }

// Decodes every case against probe: its outcome and the status's fields, or
// the message raised.
void ExpectDecoded(std::span<const Case> cases, const EchoProbe& probe) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh status for each case, so that fields filled by an earlier row cannot make this one
    // pass.
    TReplyStatus status;
    if (!c.error.empty()) {
      try {
        // The return value does not matter here: coming back at all is the failure, and the line
        // after it reports that.
        DecodeDatagram(c.datagram, probe, status);
        ADD_FAILURE() << "no exception";
      } catch (const EIdException& e) {
        EXPECT_EQ(e.Message(), c.error);
      }
      continue;
    }
    bool matched = false;
    try {
      matched = DecodeDatagram(c.datagram, probe, status);
    } catch (const EIdException& e) {
      // An unexpected exception fails this row but lets the rest of the table run.
      ADD_FAILURE() << "raised " << e.Message();
      continue;
    }
    EXPECT_EQ(matched, c.outcome.has_value());
    // The fields are compared just for a match that was expected; a wrong verdict has already been
    // reported above.
    if (!matched || !c.outcome) continue;
    EXPECT_EQ(status.Outcome, *c.outcome);
    EXPECT_EQ(status.ReceivedBytes, static_cast<int>(c.datagram.size()));
    // Holds for errors too: their sequence is the one in the quoted request, since the error's own
    // header has none.
    EXPECT_EQ(status.Sequence, probe.sequence);
    // The type of the outer message, so 3 or 11 for an ICMP error and not the 8 of the request it
    // quotes.
    EXPECT_EQ(status.IcmpType, c.datagram[IcmpAt(c.datagram)]);
  }
}

TEST(ReplyDecoder, DecodesTableOfDatagrams) {
  Bytes otherData = kData;
  otherData[0] ^= 1;
  // The 20-byte IP header and the 8-byte ICMP header, with none of the data: enough to name the
  // request.
  const Bytes quote = Head(Request(), 28);
  Bytes otherQuotedData = Request();
  // Byte 40 is data, 12 bytes after the quoted headers end at 28. The identifier and sequence
  // still fit, so the row is dropped for its data alone.
  otherQuotedData[40] ^= 1;
  Bytes paddedQuote = Request();
  // The request is 72 bytes long, so 76 zeros follow it. They lie past the quoted datagram's own
  // length and must not be compared as data.
  paddedQuote.resize(128 + 20, 0);  // a quote padded for extensions
  // The length rows follow from header length plus 8. With 27 bytes a 20-byte header leaves too
  // little, and 0x4F claims 60 bytes of a 60-byte datagram, so both raise. 0x41 claims a 4-byte
  // header, for which 12 bytes would do, but a header below 20 is no IPv4 header and the datagram
  // is dropped. A quote of 26 bytes ends before the sequence, which is at 26 and 27. Oversize
  // replies and parameter problems raise when they concern this probe, and are dropped when they
  // belong to another or their checksum is wrong.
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
  ExpectDecoded(cases, kProbe);
}

// IPv6: the datagram as the socket layer hands it over, a rebuilt IPv6
// header (destination: our address) in front of the ICMPv6 message.
constexpr const char* kUs6 = "2001:db8::1";
constexpr const char* kPeer6 = "2001:db8::2";
// Differs from kPeer6, so an error sent from here can match through its quote alone.
constexpr const char* kRouter6 = "2001:db8:ff::1";

// The ICMPv6 message is 52 bytes, 92 with its header. The destination can be changed because it is
// part of what an error's quote is matched on.
Bytes Request6(std::uint16_t id = kId, std::uint16_t seq = kSeq,
               const std::string& to = kPeer6, const Bytes& data = kData) {
  return Ipv6(kUs6, 64, Icmp6(128, id, seq, data), to);
}
const EchoProbe kProbe6{*IpAddress::ParseV6(kPeer6), kId, kSeq, kData};

// Addressed to kUs6, since the ICMPv6 checksum covers both addresses and the decoder reads them
// from the rebuilt header.
Bytes Reply6(const std::string& from, std::uint16_t id = kId, std::uint16_t seq = kSeq,
             const Bytes& data = kData) {
  return Ipv6(from, 64, Icmp6(129, id, seq, data), kUs6);
}

// field is the 32-bit value after the checksum. The rows set it for packet too big, where it is
// the MTU (1280), and for a parameter problem, where it is the offset of the fault (40).
Bytes Error6(std::uint8_t type, const Bytes& quoted, std::uint32_t field = 0) {
  return Ipv6(kRouter6, 63, Icmp6Error(type, quoted, field), kUs6);
}

// d with the address at at (8: source, 24: destination) replaced after its
// checksum was sealed: the checksum is right, but for another pseudo-header.
Bytes Readdressed(Bytes d, std::size_t at, const std::string& address) {
  // The address must be a valid IPv6 one, as the parse result is used unchecked. Its 16 bytes
  // replace the old ones in place, so the length stays the same.
  const auto bytes = IpAddress::ParseV6(address)->ToV6();
  std::copy(bytes.begin(), bytes.end(), d.begin() + static_cast<std::ptrdiff_t>(at));
  return d;
}

// d with its ICMPv6 checksum zero, as a message is before the kernel seals it.
Bytes Unsealed(Bytes d) {
  // Bytes 2 and 3 of the ICMPv6 message, behind the 40-byte IPv6 header.
  d[42] = d[43] = 0;
  return d;
}

// packet (an IPv6 header and what follows) with extension headers put in
// after its IPv6 header, in order, each given as its number and its bytes
// (the first byte, its next header, is filled in).
Bytes WithExtensions(Bytes packet, const std::vector<std::pair<std::uint8_t, Bytes>>& headers) {
  // Links the headers by their next header bytes. For one options header (60) before ICMPv6 (58),
  // the IPv6 header then says 60, the options say 58, and the payload length grows from 52 to 60.
  // The list must not be empty, because its first entry is read.
  Bytes inserted;
  for (std::size_t i = 0; i < headers.size(); ++i) {
    Bytes h = headers[i].second;
    // The last header takes over the packet's own next header, so this loop has to run before
    // packet[6] is overwritten below.
    h[0] = i + 1 < headers.size() ? headers[i + 1].first : packet[6];
    inserted.insert(inserted.end(), h.begin(), h.end());
  }
  packet[6] = headers.front().first;
  // The payload length counts extension headers, so it must grow with them; otherwise the quoted
  // request would seem to end 8 or more bytes early.
  const std::size_t length = (packet[4] << 8 | packet[5]) + inserted.size();
  packet[4] = static_cast<std::uint8_t>(length >> 8);
  packet[5] = static_cast<std::uint8_t>(length);
  packet.insert(packet.begin() + 40, inserted.begin(), inserted.end());
  return packet;
}

// An error quotes the request as it was where it failed: behind extension
// headers a router may have added, which are read past.
TEST(ReplyDecoder, Ipv6ErrorQuotesPastExtensionHeaders) {
  // The first byte is a placeholder that WithExtensions fills in. The second counts 8-byte units
  // beyond the first, so 0 means 8 bytes.
  const Bytes options{0, 0, 1, 4, 0, 0, 0, 0};     // destination options, PadN
  // A length of 1 means 16 bytes, so a reader that steps over a fixed 8 would land inside the
  // padding.
  const Bytes longOptions{0, 1, 1, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const Bytes routing{0, 0, 0, 0, 0, 0, 0, 0};     // type 0, no segments left
  // The offset takes the upper 13 bits of bytes 2 and 3, and the lowest bit says that more
  // follows. A first fragment still begins with the ICMPv6 header, so the request can be
  // recognized.
  const Bytes firstFragment{0, 0, 0, 1, 0, 0, 0, 7};  // offset 0, more to come
  // Here the same two bytes hold 8, which is offset 1. What follows is from the middle of a
  // message and must not be read as an ICMPv6 header.
  const Bytes laterFragment{0, 0, 0, 8, 0, 0, 0, 7};  // offset 1 (8 bytes)
  const Bytes authentication(24, 0);                  // length 4: (4 + 2) * 4 bytes
  Bytes auth = authentication;
  // This header counts in 4-byte units less 2, unlike the others. Read by their rule, a length of
  // 4 would mean 40 bytes instead of 24 and the request would be missed.
  auth[1] = 4;
  // 100 bytes: the IPv6 header, 8 bytes of options and the 52-byte request, whose ICMPv6 header
  // now starts at 48.
  const Bytes behindOptions = WithExtensions(Request6(), {{60, options}});
  // The cuts are chosen around the headers. 56 bytes end just after the ICMPv6 header and still
  // match; 44 end inside the 8-byte options, and 52 inside the 16-byte ones, which run from 40 to
  // 56. Next header 59 says that nothing follows, so the request bytes behind it do not count.
  const Case cases[] = {
      {"behind destination options", Error6(1, behindOptions), roUnreachable},
      {"time exceeded behind destination options", Error6(3, behindOptions),
       roTtlExpired},
      {"behind 16 bytes of options", Error6(1, WithExtensions(Request6(), {{60, longOptions}})),
       roUnreachable},
      {"behind a chain of them",
       Error6(1, WithExtensions(Request6(), {{0, options}, {43, routing}, {44, firstFragment},
                                             {51, auth}, {60, options}})),
       roUnreachable},
      {"only the ICMPv6 header quoted behind them", Error6(1, Head(behindOptions, 56)),
       roUnreachable},
      {"behind options, a request to another address",
       Error6(1, WithExtensions(Request6(kId, kSeq, "2001:db8::7"), {{60, options}})),
       std::nullopt},
      {"behind options, another sequence",
       Error6(1, WithExtensions(Request6(kId, kSeq + 1), {{60, options}})), std::nullopt},
      {"behind options, other data",
       Error6(1, WithExtensions(Request6(kId, kSeq, kPeer6, Bytes(44, 1)), {{60, options}})),
       std::nullopt},
      {"a later fragment", Error6(1, WithExtensions(Request6(), {{44, laterFragment}})),
       std::nullopt},
      {"cut inside the extension header", Error6(1, Head(behindOptions, 44)), std::nullopt},
      {"an extension header longer than the quote",
       Error6(1, Head(WithExtensions(Request6(), {{60, longOptions}}), 52)), std::nullopt},
      {"no next header after them",
       Error6(1, WithExtensions(Ipv6(kUs6, 64, Icmp6(128, kId, kSeq, kData), kPeer6, 59),
                                {{60, options}})),
       std::nullopt},
  };
  ExpectDecoded(cases, kProbe6);
}

// Follows the IPv4 table and adds what is particular to IPv6: a checksum over the addresses, no
// header checksum, and the split between error and informational types.
TEST(ReplyDecoder, DecodesTableOfIpv6Datagrams) {
  Bytes otherData = kData;
  otherData[0] ^= 1;
  const Bytes quote = Head(Request6(), 48);  // the quoted header and ICMPv6 header
  Bytes paddedQuote = Request6();
  // The quoted request ends at 92, so the last 36 bytes are padding and are not compared with the
  // probe's data.
  paddedQuote.resize(128, 0);  // a quote padded for extensions
  Bytes hopLimitUnknown = Reply6(kPeer6);
  // Since the checksum does not cover the hop limit, a value of 0 must not cost the reply its
  // match.
  hopLimitUnknown[7] = 0;  // not in the checksum
  Bytes version4 = Reply6(kPeer6);
  version4[0] = 0x40;
  // Types below 128 are errors: 100 is unknown but quotes the request, so it raises like a
  // parameter problem, while 137 is informational and is dropped although it carries the same
  // bytes. A quote needs 48 bytes to name the request; with 39 or 40 there is no ICMPv6 header to
  // read. At 50 two data bytes are present and have to agree. Zero is no exception for the
  // checksum here: an unsealed reply is dropped like a damaged one.
  const Case cases[] = {
      {"echo reply", Reply6(kPeer6), roEcho},
      {"echo reply, hop limit not known", hopLimitUnknown, roEcho},
      {"own echo request looped back", Ipv6(kUs6, 64, Icmp6(128, kId, kSeq, kData), kUs6),
       std::nullopt},
      {"echo request back from the destination",
       Ipv6(kPeer6, 64, Icmp6(128, kId, kSeq, kData), kUs6), std::nullopt},
      {"ICMP's echo reply type", Ipv6(kPeer6, 64, Icmp6(0, kId, kSeq, kData), kUs6),
       std::nullopt},
      {"echo, other sequence", Reply6(kPeer6, kId, kSeq + 1), std::nullopt},
      {"echo, other identifier", Reply6(kPeer6, kId + 1, kSeq), std::nullopt},
      {"echo from another address", Reply6("2001:db8::99"), std::nullopt},
      {"echo, other data", Reply6(kPeer6, kId, kSeq, otherData), std::nullopt},
      {"echo, data cut short", Reply6(kPeer6, kId, kSeq, Head(kData, 40)), std::nullopt},
      {"echo, data with more", Reply6(kPeer6, kId, kSeq, Bytes(45, 0x45)), std::nullopt},
      {"echo reply over the area, ours", Reply6(kPeer6, kId, kSeq, Bytes(1000, 0x45)),
       std::nullopt, "Socket Error # 10040\r\nMessage too long."},
      {"echo reply over the area, someone else's",
       Reply6(kPeer6, kId + 1, kSeq, Bytes(1000, 0x45)), std::nullopt},
      {"unreachable quoting the request", Error6(1, quote), roUnreachable},
      {"packet too big quoting the request", Error6(2, Request6(), 1280), roUnreachable},
      {"time exceeded quoting the request", Error6(3, quote), roTtlExpired},
      {"parameter problem quoting the request", Error6(4, quote, 40), std::nullopt,
       "Non-echo type response received"},
      {"unknown error type quoting the request", Error6(100, quote), std::nullopt,
       "Non-echo type response received"},
      {"informational type carrying the request", Error6(137, Request6()), std::nullopt},
      {"unreachable quoting another sequence",
       Error6(1, Head(Request6(kId, kSeq + 1), 48)), std::nullopt},
      {"unreachable quoting another identifier",
       Error6(1, Head(Request6(kId + 1, kSeq), 48)), std::nullopt},
      {"unreachable quoting a request to another address",
       Error6(1, Head(Request6(kId, kSeq, "2001:db8::7"), 48)), std::nullopt},
      {"too big quoting a request to another address",
       Error6(2, Request6(kId, kSeq, "2001:db8::7"), 1280), std::nullopt},
      {"time exceeded quoting a request to another address",
       Error6(3, Request6(kId, kSeq, "2001:db8::7")), std::nullopt},
      {"unreachable quoting a UDP datagram",
       Error6(1, Ipv6(kUs6, 64, Icmp6(128, kId, kSeq), kPeer6, 17)), std::nullopt},
      {"unreachable quoting an ICMP (v4) echo request", Error6(1, Head(Request(), 48)),
       std::nullopt},
      {"unreachable cut inside the quoted header", Error6(1, Head(Request6(), 39)),
       std::nullopt},
      {"unreachable quoting the header alone", Error6(1, Head(Request6(), 40)),
       std::nullopt},
      {"unreachable with no quote", Error6(1, {}), std::nullopt},
      {"unreachable quoting the whole request", Error6(1, Request6()), roUnreachable},
      {"unreachable quoting the request padded past its end", Error6(1, paddedQuote),
       roUnreachable},
      {"unreachable quoting part of the request's data", Error6(1, Head(Request6(), 50)),
       roUnreachable},
      {"unreachable quoting other data",
       Error6(1, Request6(kId, kSeq, kPeer6, otherData)), std::nullopt},
      {"too big quoting other data",
       Error6(2, Request6(kId, kSeq, kPeer6, otherData), 1280), std::nullopt},
      {"echo reply, checksum wrong", Flipped(Reply6(kPeer6), 42), std::nullopt},
      {"echo reply, damaged data", Flipped(Reply6(kPeer6), 70), std::nullopt},
      {"echo reply, checksum sealed for another source",
       Readdressed(Reply6("2001:db8::99"), 8, kPeer6), std::nullopt},
      {"echo reply, checksum sealed for another destination",
       Readdressed(Reply6(kPeer6), 24, "2001:db8::3"), std::nullopt},
      {"echo reply, checksum left zero", Unsealed(Reply6(kPeer6)), std::nullopt},
      {"echo reply over the area, ours, checksum wrong",
       Flipped(Reply6(kPeer6, kId, kSeq, Bytes(1000, 0x45)), 42), std::nullopt},
      {"unreachable, checksum wrong", Flipped(Error6(1, quote), 42), std::nullopt},
      {"unreachable, checksum sealed for another source",
       Readdressed(Error6(1, quote), 8, "2001:db8:ff::2"), std::nullopt},
      {"parameter problem quoting the request, checksum wrong",
       Flipped(Error6(4, quote), 42), std::nullopt},
      {"next header not ICMPv6", Ipv6(kPeer6, 64, Icmp6(129, kId, kSeq, kData), kUs6, 17),
       std::nullopt},
      {"IPv4 version in the header", version4, std::nullopt},
      {"an IPv4 echo reply", Reply("192.0.2.2"), std::nullopt},
      {"47 bytes", Head(Reply6(kPeer6), 47), std::nullopt, "Not enough bytes received"},
      {"48 bytes, no data", Reply6(kPeer6, kId, kSeq, {}), std::nullopt},
  };
  ExpectDecoded(cases, kProbe6);
}

// An IPv6 answer fills the status as an IPv4 one does: the size with the
// 40-byte header, the source as inet_ntop writes it, the hop limit as TTL.
// And an IPv6 probe never takes an IPv4 datagram, nor the other way round.
TEST(ReplyDecoder, Ipv6EchoReplyFillsEveryField) {
  TReplyStatus status;
  ASSERT_TRUE(DecodeDatagram(Reply6(kPeer6), kProbe6, status));
  // The IPv6 header plus the ICMPv6 message of 8 header and 44 data bytes.
  EXPECT_EQ(status.ReceivedBytes, 40 + 52);
  EXPECT_EQ(status.SourceAddress, "2001:db8::2");
  EXPECT_EQ(status.IcmpType, 129);
  EXPECT_EQ(status.Sequence, kSeq);
  EXPECT_EQ(status.Ttl, 64);
  EXPECT_EQ(status.Outcome, roEcho);

  EXPECT_FALSE(DecodeDatagram(Reply6(kPeer6), kProbe, status));
  // The same IPv4 address in its IPv4-mapped form. It is still an IPv6 probe, so the IPv4 reply
  // must not match it.
  const EchoProbe mapped{*IpAddress::ParseV6("::ffff:192.0.2.2"), kId, kSeq, kData};
  EXPECT_FALSE(DecodeDatagram(Reply("192.0.2.2"), mapped, status));
}

// A datagram cut to fit its buffer cannot have its checksum checked: it is
// taken as nothing but an echo reply too long to take.
TEST(ReplyDecoder, CutDatagramIsOnlyEverTooLong) {
  const Bytes longReply = Reply("192.0.2.2", kId, kSeq, Bytes(1400, 0x45));
  // 100 bytes in all. The row keeps 60, and the quoted headers end at 56, so the request could be
  // recognized; it is refused because the checksum cannot be verified.
  const Bytes longError = Ipv4("10.0.0.1", 63, IcmpError(3, Request()));
  const Bytes longReply6 = Reply6(kPeer6, kId, kSeq, Bytes(1400, 0x45));
  const struct {
    const char* name;
    Bytes whole;
    // How many bytes of the datagram reach the decoder; the rest is lost as in a buffer that was
    // too small.
    std::size_t kept;
    ProbeMatch match;
    // Rows that name no probe are judged against the IPv4 one. As a reference it must be bound to
    // something that outlives the table, such as the two probes of this file.
    const EchoProbe& probe = kProbe;
  } cases[] = {
      {"echo reply, ours", longReply, 1280, ProbeMatch::TooLong},
      {"echo reply, ours, damaged", Flipped(longReply, 22), 1280, ProbeMatch::TooLong},
      {"echo reply, someone else's", Reply("192.0.2.2", kId + 1, kSeq, Bytes(1400, 0x45)),
       1280, ProbeMatch::None},
      {"unreachable quoting the request", longError, 60, ProbeMatch::None},
      {"IPv6 echo reply, ours", longReply6, 1024, ProbeMatch::TooLong, kProbe6},
      {"IPv6 echo reply, ours, damaged", Flipped(longReply6, 42), 1024,
       ProbeMatch::TooLong, kProbe6},
      {"IPv6 echo reply, from another address",
       Reply6("2001:db8::99", kId, kSeq, Bytes(1400, 0x45)), 1024, ProbeMatch::None,
       kProbe6},
      {"IPv6 echo reply, someone else's",
       Reply6(kPeer6, kId + 1, kSeq, Bytes(1400, 0x45)), 1024, ProbeMatch::None, kProbe6},
      {"IPv6 too big quoting the request", Error6(2, Request6(), 1280), 100,
       ProbeMatch::None, kProbe6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The bytes kept and the full size are given separately; the difference between them is what
    // marks the datagram as cut. The family comes from the probe, since the decoder has to know
    // which header to read.
    const std::optional<IcmpDatagram> d = ReadIcmpDatagram(
        Head(c.whole, c.kept), c.whole.size(), c.probe.destination.Family());
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->cut);
    // The size reported is that of the whole datagram, not of the part kept.
    EXPECT_EQ(d->size, c.whole.size());
    // A damaged reply of ours counts as too long here, whereas the tables above drop an oversize
    // reply that arrived whole with a wrong checksum.
    EXPECT_EQ(MatchProbe(*d, c.probe), c.match);
  }
}

TEST(ReplyDecoder, EchoReplyFillsEveryField) {
  TReplyStatus status;
  // Another destination than kProbe's, so the source address checked below comes from the datagram
  // and is not a fixed value.
  const EchoProbe probe{IpAddress::FromV4({192, 168, 1, 1}), kId, kSeq, kData};
  ASSERT_TRUE(DecodeDatagram(Reply("192.168.1.1"), probe, status));
  EXPECT_EQ(status.ReceivedBytes, 72);
  EXPECT_EQ(status.SourceAddress, "192.168.1.1");
  EXPECT_EQ(status.IcmpType, 0);
  EXPECT_EQ(status.Ttl, 64);
  EXPECT_EQ(status.Outcome, roEcho);
}

TEST(ReplyDecoder, TimedOutStatus) {
  TReplyStatus status;
  // Set beforehand to show that FillTimedOut leaves the round trip time alone: 17 is still there
  // at the end, so the caller has to provide it.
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
