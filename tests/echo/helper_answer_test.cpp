// Answers of Windows' ICMP helper, rebuilt as raw datagrams, judged by the
// same decoder as everything a socket delivers.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "echo/EchoRequest.h"
#include "echo/IcmpWire.h"
#include "echo/ReplyDecoder.h"
#include "platform/IcmpHelper.h"

using namespace batchping;

namespace {

constexpr TIdIPv4Bytes kDestination{192, 0, 2, 2};
constexpr TIdIPv4Bytes kRouter{198, 51, 100, 1};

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

struct Case {
  std::string name;
  std::uint32_t status;
  TIdIPv4Bytes from;
  bool sameData;
  // The decoder's verdict; nullopt: nothing to judge (size 0).
  std::optional<ProbeMatch> match;
  int errorCode = 0;
};

TEST(HelperAnswer, RebuiltAnswersAreJudgedAsRawDatagrams) {
  const Request request;
  const std::vector<std::uint8_t> echoed(request.probe.echoData.begin(),
                                         request.probe.echoData.end());
  std::vector<std::uint8_t> otherData = echoed;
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
      {"timed out", HelperStatus::TimedOut, TIdIPv4Bytes{}, true, std::nullopt},
      {"no resources", HelperStatus::NoResources, TIdIPv4Bytes{}, true, std::nullopt,
       10055},
      {"general failure", 11050, TIdIPv4Bytes{}, true, std::nullopt, 11050},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HelperAnswer answer;
    answer.status = c.status;
    answer.from = c.from;
    answer.ttl = 64;
    answer.data = c.sameData ? std::span<const std::uint8_t>(echoed)
                             : std::span<const std::uint8_t>(otherData);
    std::vector<std::uint8_t> area(kReplyAreaLimit + 64, 0xEE);
    const RebuiltAnswer rebuilt =
        RebuildHelperAnswer(area, answer, request.Message(), kDestination);
    EXPECT_EQ(rebuilt.errorCode, c.errorCode);
    if (!c.match) {
      EXPECT_EQ(rebuilt.size, 0u);
      continue;
    }
    ASSERT_GT(rebuilt.size, 0u);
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
  answer.from = kRouter;
  std::vector<std::uint8_t> area(256);
  const TIdIPv4Bytes elsewhere{203, 0, 113, 9};
  const RebuiltAnswer rebuilt =
      RebuildHelperAnswer(area, answer, request.Message(), elsewhere);
  const auto datagram = ReadIcmpDatagram({area.data(), rebuilt.size});
  ASSERT_TRUE(datagram);
  EXPECT_TRUE(datagram->quotesEchoRequest);
  EXPECT_EQ(datagram->quotedDestination, IpAddress::FromV4(elsewhere));
  EXPECT_EQ(MatchProbe(*datagram, request.probe), ProbeMatch::None);
}

}  // namespace
