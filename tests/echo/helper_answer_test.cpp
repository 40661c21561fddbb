// Answers of Windows' ICMP helper, rebuilt as raw datagrams, judged by the
// same decoder as everything a socket delivers.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "echo/EchoRequest.h"
#include "platform/IcmpWire.h"
#include "echo/ReplyDecoder.h"
#include "platform/Checksum.h"
#include "platform/IcmpHelper.h"

using namespace batchping;

namespace {

// Errors in the table come from kRouter while the probe went to kDestination, so a match on them
// has to come from the quoted request and not from the sender.
constexpr IpAddress::V4Bytes kDestination{192, 0, 2, 2};
constexpr IpAddress::V4Bytes kRouter{198, 51, 100, 1};

// The constructor builds the request into bytes and points probe.echoData at the part after the
// ICMP header. The span refers to this very object, so don't copy or return a Request: the copy's
// probe would still look into the original's bytes.
struct Request {
  std::array<std::uint8_t, EchoRequest::kAreaSize> bytes{};
  int size = 0;
  EchoProbe probe;
  Request() {
    size = BuildEchoRequest(bytes.data(), 0x1234, 3489, 777, {});
    probe = {IpAddress::FromV4(kDestination), 0x1234, 3489,
             std::span<const std::uint8_t>(bytes.data(), static_cast<std::size_t>(size))
                 .subspan(IcmpHeaderView::kLength)};
  }
  std::span<const std::uint8_t> Message() const {
    return {bytes.data(), static_cast<std::size_t>(size)};
  }
};

// One helper answer and what is expected of it. sameData chooses between the data that was sent
// and a copy with one bit changed.
struct Case {
  std::string name;
  std::uint32_t status;
  IpAddress::V4Bytes from;
  bool sameData;
  // The decoder's verdict; nullopt: nothing to judge (size 0).
  std::optional<ProbeMatch> match;
  // Expected in rebuilt.error. It stays 0 for a timeout as well, which gives no datagram but is no
  // error either.
  int errorCode = 0;
};

// Each answer goes through RebuildHelperAnswer, then ReadIcmpDatagram, then MatchProbe, so a
// mistake in the rebuilt bytes shows up as a wrong verdict and not just as a wrong field.
TEST(HelperAnswer, RebuiltAnswersAreJudgedAsRawDatagrams) {
  const Request request;
  const std::vector<std::uint8_t> echoed(request.probe.echoData.begin(),
                                         request.probe.echoData.end());
  std::vector<std::uint8_t> otherData = echoed;
  // One bit differs and the length stays the same, so a comparison of lengths alone would still
  // take this for the echo.
  otherData[0] ^= 1;
  const Case cases[] = {
      {"echo reply", HelperStatus::Success, kDestination, true, ProbeMatch::Echo},
      {"echo reply with other data", HelperStatus::Success, kDestination, false,
       ProbeMatch::None},
      {"echo reply from another address", HelperStatus::Success, kRouter, true,
       ProbeMatch::None},
      {"host unreachable", HelperStatus::HostUnreachable, kRouter, true,
       ProbeMatch::Unreachable},
      {"net unreachable", HelperStatus::NetUnreachable, kRouter, true,
       ProbeMatch::Unreachable},
      {"time exceeded in transit", HelperStatus::TtlExpiredTransit, kRouter, true,
       ProbeMatch::TtlExpired},
      {"parameter problem", HelperStatus::ParameterProblem, kRouter, true,
       ProbeMatch::OtherType},
      {"source quench", HelperStatus::SourceQuench, kRouter, true, ProbeMatch::OtherType},
      {"reply too big for the area", HelperStatus::BufferTooSmall, kDestination, true,
       ProbeMatch::TooLong},
      {"timed out", HelperStatus::TimedOut, IpAddress::V4Bytes{}, true, std::nullopt},
      {"no resources", HelperStatus::NoResources, IpAddress::V4Bytes{}, true, std::nullopt,
       10055},
      {"general failure", 11050, IpAddress::V4Bytes{}, true, std::nullopt, 11050},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HelperAnswer answer;
    answer.status = c.status;
    answer.from = IpAddress::FromV4(c.from);
    answer.ttl = 64;
    answer.data = c.sameData ? std::span<const std::uint8_t>(echoed)
                             : std::span<const std::uint8_t>(otherData);
    // The fill is not zero, so a byte the rebuilding forgets to write spoils a checksum or a field
    // instead of passing for a proper zero.
    std::vector<std::uint8_t> area(kReplyAreaLimit + 64, 0xEE);
    const RebuiltAnswer rebuilt =
        RebuildHelperAnswer(area, answer, request.Message(), IpAddress::FromV4(kDestination));
    // Checked before the rows without a verdict leave the loop, because those are the rows that
    // carry error codes.
    EXPECT_EQ(rebuilt.error.code, c.errorCode);
    if (!c.match) {
      EXPECT_EQ(rebuilt.size, 0u);
      continue;
    }
    ASSERT_GT(rebuilt.size, 0u);
    // The rebuilt size can be larger than the area when the reply did not fit. The span is held to
    // the bytes that exist, and the full size goes to ReadIcmpDatagram separately.
    const std::span<const std::uint8_t> bytes(area.data(),
                                              std::min(rebuilt.size, area.size()));
    // Read as any datagram is, checksums included: nullopt would mean the
    // rebuilt one is damaged.
    const std::optional<IcmpDatagram> datagram = ReadIcmpDatagram(bytes, rebuilt.size);
    ASSERT_TRUE(datagram);
    EXPECT_EQ(MatchProbe(*datagram, request.probe), *c.match);
    EXPECT_EQ(datagram->source, IpAddress::FromV4(c.from));
  }
}

// An error can only name the request it was sent for: quoted with another
// destination, it answers nothing.
TEST(HelperAnswer, ErrorQuotesTheRequestItWasSentFor) {
  const Request request;
  HelperAnswer answer;
  answer.status = HelperStatus::HostUnreachable;
  answer.from = IpAddress::FromV4(kRouter);
  std::vector<std::uint8_t> area(256);
  // The request bytes are the same as the probe's, identifier and sequence included. Only the
  // destination handed to the rebuilding differs, so the verdict None below rests on the quoted
  // destination alone.
  const IpAddress::V4Bytes elsewhere{203, 0, 113, 9};
  const RebuiltAnswer rebuilt =
      RebuildHelperAnswer(area, answer, request.Message(), IpAddress::FromV4(elsewhere));
  const auto datagram = ReadIcmpDatagram({area.data(), rebuilt.size});
  ASSERT_TRUE(datagram);
  EXPECT_TRUE(datagram->quotesEchoRequest);
  EXPECT_EQ(datagram->quotedDestination, IpAddress::FromV4(elsewhere));
  EXPECT_EQ(MatchProbe(*datagram, request.probe), ProbeMatch::None);
}

// IPv6 answers rebuilt as a raw IPv6 datagram: [IPv6: from -> ::][ICMPv6]
// with a right checksum over those addresses; an error quotes the whole
// request under an IPv6 header to where it went.
TEST(HelperAnswer, Ipv6AnswersAreRebuiltAsRawIpv6Datagrams) {
  const IpAddress::V6Bytes destination = IpAddress::ParseV6("2001:db8::2")->ToV6();
  const IpAddress::V6Bytes router = IpAddress::ParseV6("2001:db8:1::1")->ToV6();
  // Type 128, code 0, a zero checksum, then identifier 0x1234 and sequence 3489 (0x0DA1), both low
  // byte first. With the 44 data bytes added next, the request is 52 bytes long.
  std::vector<std::uint8_t> request{128, 0, 0, 0, 0x34, 0x12, 0xA1, 0x0D};
  for (std::uint8_t i = 0; i < 44; ++i) request.push_back(i);
  const std::span<const std::uint8_t> data = std::span(request).subspan(8);
  struct Case6 {
    std::uint32_t status;
    int type;  // -1: nothing rebuilt
    int code;
    int errorCode = 0;
  };
  // The ICMPv6 type and code expected for each status. The last two rows rebuild nothing, and only
  // the second of them reports an error.
  const Case6 cases[] = {
      {HelperStatus::Success, 129, 0},
      {HelperStatus::NetUnreachable, 1, 0},
      {HelperStatus::HostUnreachable, 1, 3},
      {HelperStatus::PortUnreachable, 1, 4},
      {HelperStatus::PacketTooBig, 2, 0},
      {HelperStatus::TtlExpiredTransit, 3, 0},
      {HelperStatus::ParameterProblem, 4, 0},
      {HelperStatus::TimedOut, -1, 0},
      {HelperStatus::NoResources, -1, 0, 10055},
  };
  for (const Case6& c : cases) {
    SCOPED_TRACE(c.status);
    HelperAnswer answer;
    answer.status = c.status;
    // The echo reply has to come from the address pinged; the other rows use the router, which
    // keeps the outer source apart from the quoted destination.
    answer.from = IpAddress::FromV6(c.type == 129 ? destination : router);
    answer.data = data;
    std::vector<std::uint8_t> area(2048, 0xEE);
    const RebuiltAnswer rebuilt =
        RebuildHelperAnswer(area, answer, request, IpAddress::FromV6(destination));
    EXPECT_EQ(rebuilt.error.code, c.errorCode);
    if (c.type < 0) {
      EXPECT_EQ(rebuilt.size, 0u);
      continue;
    }
    // A reply is as long as the request, 52 bytes. An error is 8 bytes of its own header, the
    // 40-byte quoted IPv6 header and the request: 100 bytes. The outer header makes that 92 or 140
    // in all.
    const std::size_t message = c.type == 129 ? request.size() : 8 + 40 + request.size();
    ASSERT_EQ(rebuilt.size, 40 + message);
    const std::span<const std::uint8_t> d(area.data(), rebuilt.size);
    EXPECT_EQ(d[0], 0x60);
    // The payload length is high byte first and leaves out the 40-byte IPv6 header.
    EXPECT_EQ(d[4] << 8 | d[5], static_cast<int>(message));
    EXPECT_EQ(d[6], 58);
    IpAddress::V6Bytes source{}, local{};
    std::copy(d.begin() + 8, d.begin() + 24, source.begin());
    std::copy(d.begin() + 24, d.begin() + 40, local.begin());
    EXPECT_EQ(source, answer.from.ToV6());
    EXPECT_EQ(local, IpAddress::V6Bytes{}) << "the helper does not tell our address";
    // Summed over a message that already holds its right checksum, the result is 0.
    EXPECT_EQ(Icmp6Checksum(source, local, d.subspan(40)), 0);
    EXPECT_EQ(d[40], c.type);
    EXPECT_EQ(d[41], c.code);
    // An echo reply returns the request's fields and data; an error quotes
    // the request whole.
    const std::span<const std::uint8_t> rest =
        c.type == 129 ? d.subspan(44) : d.subspan(40 + 8 + 40 + 4);
    // The comparison starts at byte 4 of the request, past type, code and checksum, since a reply
    // has its own values there.
    EXPECT_TRUE(std::ranges::equal(rest, std::span(request).subspan(4)));
    if (c.type != 129) {
      // The quoted IPv6 header starts at 48, after the outer header (40) and the error's own
      // header (8). Its next header is at offset 6, its destination at 24, and the quoted
      // request's type follows at 88.
      EXPECT_EQ(d[48 + 6], 58);
      EXPECT_TRUE(std::ranges::equal(d.subspan(48 + 24, 16), destination));
      EXPECT_EQ(d[88], 128);
    }
  }
}

}  // namespace
