#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "echo/EchoRequest.h"
#include "echo/IcmpClient.h"
#include "platform/Checksum.h"
#include "platform/IpAddress.h"

using namespace batchping;

namespace {

using Area = std::array<std::uint8_t, EchoRequest::kAreaSize>;

std::string Hex(const std::uint8_t* b, std::size_t n) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += digits[b[i] >> 4];
    s += digits[b[i] & 15];
  }
  return s;
}

struct Vector {
  std::string text;
  std::string header;         // bytes 0..11
  std::size_t takenFromText;  // payload bytes copied from the text
};

TEST(EchoRequest, BytesAndChecksumMatchKnownVectors) {
  const std::string forty(40, 'x');
  const std::string thirtyTwo(32, 'y');
  const Vector vectors[] = {
      {"", "08 00 33 BD 34 12 A1 0D EF CD AB 00", 0},
      {"abc", "08 00 F9 9F 34 12 A1 0D EF CD AB 00", 3},
      {forty, "", 32},
      {thirtyTwo, "", 32},
  };
  for (const auto& v : vectors) {
    SCOPED_TRACE("text of " + std::to_string(v.text.size()) + " bytes");
    Area area;
    area.fill(0xAA);
    EXPECT_EQ(BuildEchoRequest(area.data(), 0x1234, 3489, 11259375, v.text), 52);
    if (!v.header.empty()) {
      EXPECT_EQ(Hex(area.data(), 12), v.header);
    }
    for (std::size_t i = 12; i < 20; ++i) EXPECT_EQ(area[i], 0) << i;
    for (std::size_t i = 20; i < 52; ++i) {
      const std::size_t k = i - 20;
      const std::uint8_t want =
          k < v.takenFromText ? static_cast<std::uint8_t>(v.text[k]) : 0x45;
      EXPECT_EQ(area[i], want) << i;
    }
    EXPECT_EQ(area[52], 0xAA) << "nothing past the request is touched";
    EXPECT_EQ(OnesComplementChecksum(area.data(), 52), 0)
        << "sealed request sums to zero";
  }
}

// A datagram socket's identifier replaces ours: only bytes 4..5 and the
// checksum change, and the request is sealed again.
TEST(EchoRequest, NewIdentifierIsSealedAgain) {
  Area area{}, expected{};
  BuildEchoRequest(area.data(), 0x1234, 3489, 11259375, "abc");
  BuildEchoRequest(expected.data(), 0xFC65, 3489, 11259375, "abc");
  SetEchoIdentifier(area.data(), 52, 0xFC65);
  EXPECT_EQ(area, expected);
  EXPECT_EQ(OnesComplementChecksum(area.data(), 52), 0);
}

// The ICMPv6 request is the IPv4 one with type 128 and its checksum left
// zero for the kernel, at every size, and stays so with a new identifier.
TEST(EchoRequest, Icmp6RequestDiffersOnlyInTypeAndChecksum) {
  for (const int dataSize : {EchoRequest::kMinDataSize, 20, EchoRequest::kDefaultDataSize,
                             EchoRequest::kMaxDataSize6}) {
    SCOPED_TRACE(dataSize);
    Area v4, v6;
    v4.fill(0xAA);
    v6.fill(0xAA);
    const int size =
        BuildSizedEchoRequest(v4.data(), 0x1234, 3489, 11259375, 0xCAFE, dataSize);
    ASSERT_EQ(BuildSizedEchoRequest(v6.data(), 0x1234, 3489, 11259375, 0xCAFE, dataSize,
                                    IpFamily::V6),
              size);
    EXPECT_EQ(Hex(v6.data(), 4), "80 00 00 00");
    EXPECT_TRUE(std::equal(v4.begin() + 4, v4.end(), v6.begin() + 4));
    SetEchoIdentifier(v6.data(), size, 0xFC65);
    EXPECT_EQ(Hex(v6.data(), 6), "80 00 00 00 65 FC");
  }
  Area window4, window6;
  BuildEchoRequest(window4.data(), 0x1234, 3489, 11259375, "abc");
  BuildEchoRequest(window6.data(), 0x1234, 3489, 11259375, "abc", 0, IpFamily::V6);
  EXPECT_EQ(Hex(window6.data(), 4), "80 00 00 00");
  EXPECT_TRUE(std::equal(window4.begin() + 4, window4.begin() + 52, window6.begin() + 4));
}

// A request from the template is byte for byte the one built whole, over
// the fields' extremes, carries through the checksum's fold and the words
// that make it zero, at every size (odd ones too) and in both families.
TEST(EchoRequest, TemplateWritesTheBuiltRequest) {
  struct Fields {
    std::uint16_t identifier, sequence;
    std::uint32_t stamp, check;
  };
  std::vector<Fields> cases = {{0, 0, 0, 0},
                               {0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
                               {0x1234, 3489, 11259375, 0xCAFE},
                               {0x0001, 0xFFFE, 0x0000FFFF, 0xFFFF0000}};
  std::uint32_t state = 12345;  // and a spread of others, the same every run
  const auto draw = [&] { return state = state * 1664525u + 1013904223u; };
  for (int i = 0; i < 4000; ++i) {
    cases.push_back({static_cast<std::uint16_t>(draw() >> 16),
                     static_cast<std::uint16_t>(draw() >> 16), draw(), draw()});
  }
  for (const IpFamily family : {IpFamily::V4, IpFamily::V6}) {
    for (const int dataSize : {EchoRequest::kMinDataSize, 21, EchoRequest::kDefaultDataSize,
                               EchoRequest::kMaxDataSize6}) {
      SCOPED_TRACE(dataSize);
      const EchoRequestTemplate request(dataSize, family);
      Area built, written;
      built.fill(0xAA);
      written.fill(0xAA);
      for (const Fields& f : cases) {
        ASSERT_EQ(BuildSizedEchoRequest(built.data(), f.identifier, f.sequence, f.stamp,
                                        f.check, dataSize, family),
                  request.Size());
        request.Write(written.data(), f.identifier, f.sequence, f.stamp, f.check);
        ASSERT_EQ(built, written) << f.identifier << " " << f.sequence << " " << f.stamp
                                  << " " << f.check;
      }
    }
  }
}

// PingHost's default text is a view without data; under the sanitizers a
// copy from its null pointer aborts.
TEST(EchoRequest, DefaultTextBuildsLikeEmptyText) {
  Area fromDefault{}, fromEmpty{};
  BuildEchoRequest(fromDefault.data(), 0x1234, 3489, 11259375, std::string_view{});
  BuildEchoRequest(fromEmpty.data(), 0x1234, 3489, 11259375, "");
  EXPECT_EQ(fromDefault, fromEmpty);
}

TEST(EchoRequest, OddLengthChecksumAddsLastByteAsLowByte) {
  const std::uint8_t bytes[] = {0x01, 0x02, 0x03};
  // 0x0201 + 0x0003 = 0x0204 -> complement 0xFDFB
  EXPECT_EQ(OnesComplementChecksum(bytes, 3), 0xFDFB);
  const std::uint8_t carry[] = {0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(OnesComplementChecksum(carry, 4), 0x0000);
}

TEST(EchoRequest, ClientFillsWithProcessIdentifierAndCurrentSequence) {
  TIdIcmpClient client;
  client.FillEchoRequest("");
  const std::uint8_t* r = client.RequestBytes();
  EXPECT_EQ(client.RequestSize(), 52);
  EXPECT_EQ(r[0], 8);
  EXPECT_EQ(r[4] | (r[5] << 8), TIdIcmpClient::Identifier());
  EXPECT_EQ(r[6] | (r[7] << 8), 3489);
  EXPECT_EQ(client.InternetChecksum(), 0);

  // Two builds without an exchange carry the same sequence; only the stamp
  // and checksum may differ.
  std::array<std::uint8_t, 52> first;
  std::copy(r, r + 52, first.begin());
  client.FillEchoRequest("");
  for (std::size_t i = 0; i < 52; ++i) {
    if (i == 2 || i == 3 || (i >= 8 && i < 12)) continue;
    EXPECT_EQ(first[i], r[i]) << i;
  }
}

}  // namespace

// ICMPv6's checksum covers the pseudo-header: an odd-length echo request
// from 2001:db8::1 to 2001:db8::2 against a vector computed by hand.
TEST(EchoRequest, Icmp6ChecksumCoversThePseudoHeader) {
  const auto from = IpAddress::ParseV6("2001:db8::1")->ToV6();
  const auto to = IpAddress::ParseV6("2001:db8::2")->ToV6();
  std::array<std::uint8_t, 13> message = {128, 0,   0xFF, 0xFF, 0x12, 0x34, 0,
                                          1,   'a', 'b',  'c',  'd',  'e'};
  SealIcmp6Checksum(from, to, message);
  EXPECT_EQ(Hex(message.data(), 4), "80 00 E8 46");
  EXPECT_EQ(Icmp6Checksum(from, to, message), 0);
  const auto elsewhere = IpAddress::ParseV6("2001:db8::3")->ToV6();
  EXPECT_NE(Icmp6Checksum(from, elsewhere, message), 0);
}
