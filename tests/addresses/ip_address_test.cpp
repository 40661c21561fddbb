// The address type: which texts name an address, and how each is written
// back (the same on Linux and under Wine).
#include "platform/IpAddress.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <string>

namespace batchping {
namespace {

struct TextCase {
  const char* typed;
  const char* written;  // nullptr: refused
};

TEST(IpAddress, ParsesAndWritesBothFamilies) {
  const TextCase cases[] = {
      {"192.0.2.1", "192.0.2.1"},
      {"192.168.001.010", "192.168.1.10"},  // leading zeros are decimal
      {"0.0.0.0", "0.0.0.0"},
      {"100.200.205.109", "100.200.205.109"},  // zero digits inside
      {"255.255.255.255", "255.255.255.255"},
      {"256.1.1.1", nullptr},
      {"1.2.3", nullptr},
      {"1.2.3.4.5", nullptr},
      {"1..2.3", nullptr},
      {" 1.2.3.4", nullptr},
      {"1.2.3.4 ", nullptr},
      {"", nullptr},
      {"::1", "::1"},
      {"::", "::"},
      {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},  // the first of two equal runs
      {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
      {"2001:db8::1:0", "2001:db8::1:0"},
      {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
      {"2001:db8::1::2", nullptr},
      {"2001:db8::12345", nullptr},
      {"fe80::1%eth0", nullptr},
      {"[::1]", nullptr},
      {":::", nullptr},
      {"1:2:3:4:5:6:7:8:9", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    auto parsed = IpAddress::Parse(c.typed);
    if (c.written == nullptr) {
      EXPECT_FALSE(parsed.has_value());
    } else {
      ASSERT_TRUE(parsed.has_value());
      EXPECT_EQ(parsed->ToString(), c.written);
      EXPECT_EQ(IpAddress::Parse(parsed->ToString()), parsed);  // round trip
    }
  }
}

// Every byte value in each place of a dotted quad; the text added after
// what a buffer holds already.
TEST(IpAddress, EveryByteWrittenAndAppended) {
  for (unsigned byte = 0; byte < 256; ++byte) {
    const std::string digits = std::to_string(byte);
    const std::string text = digits + "." + digits + ".1." + digits;
    ASSERT_EQ(IpAddress::Parse(text)->ToString(), text);
  }
  std::string buffer = "x ";
  IpAddress::Parse("10.0.0.255")->AppendTo(buffer);
  IpAddress::Parse("2001:db8::1")->AppendTo(buffer);
  EXPECT_EQ(buffer, "x 10.0.0.2552001:db8::1");
}

// IPv6 written as the system's inet_ntop writes it: every pattern of zero
// and non-zero groups, with groups of one to four digits, which covers the
// runs of zeros and the forms that end in a dotted quad.
TEST(IpAddress, V6WrittenAsInetNtopDoes) {
  const unsigned values[] = {0x1, 0xab, 0xfff, 0xffff};
  for (unsigned zeros = 0; zeros < 256; ++zeros) {
    for (std::size_t shift = 0; shift < std::size(values); ++shift) {
      IpAddress::V6Bytes bytes{};
      for (std::size_t i = 0; i < 8; ++i) {
        if ((zeros >> i) & 1) continue;
        const unsigned group = values[(i + shift) % std::size(values)];
        bytes[2 * i] = static_cast<std::uint8_t>(group >> 8);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(group);
      }
      char expected[64];
      ASSERT_NE(inet_ntop(AF_INET6, bytes.data(), expected, sizeof expected), nullptr);
      ASSERT_EQ(IpAddress::FromV6(bytes).ToString(), expected) << zeros << " " << shift;
    }
  }
}

TEST(IpAddress, BytesNumbersAndOrder) {
  auto v4 = *IpAddress::Parse("192.0.2.1");
  EXPECT_EQ(v4.Family(), IpFamily::V4);
  EXPECT_EQ(v4.Bytes().size(), 4u);
  EXPECT_EQ(v4.V4Number(), 0xC0000201u);
  EXPECT_EQ(IpAddress::FromV4Number(0xC0000201u), v4);
  EXPECT_EQ(IpAddress::FromV4({192, 0, 2, 1}), v4);

  auto v6 = *IpAddress::Parse("2001:db8::1");
  EXPECT_EQ(v6.Family(), IpFamily::V6);
  ASSERT_EQ(v6.Bytes().size(), 16u);
  EXPECT_EQ(v6.Bytes()[0], 0x20);
  EXPECT_EQ(v6.Bytes()[15], 0x01);
  EXPECT_EQ(v6.V4Number(), 0u);

  // Numeric order within a family, IPv4 first; ::c000:201 is not 192.0.2.1.
  EXPECT_LT(*IpAddress::Parse("192.0.2.1"), *IpAddress::Parse("192.0.2.10"));
  EXPECT_LT(*IpAddress::Parse("9.0.0.0"), *IpAddress::Parse("10.0.0.0"));
  EXPECT_LT(v4, *IpAddress::Parse("::"));
  EXPECT_NE(*IpAddress::Parse("::c000:201"), v4);
}

}  // namespace
}  // namespace batchping
