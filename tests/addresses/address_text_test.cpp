/*
 * Checks the rule for dotted-quad texts and their packing into a 32-bit number from one shared
 * table. IsAddressText must give the stated verdict on each text, and PackOctets must agree with
 * it: it packs the accepted texts and raises an Error for the others.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "addresses/AddressText.h"
#include "platform/IdException.h"

using namespace batchping;

namespace {

struct TextCase {
  std::string_view text;
  bool accepted;
  std::array<std::uint8_t, 4> octets;  // when accepted
};

using namespace std::string_view_literals;

// An octet is judged by its value, not its length: 00255 passes and 0000256 does not. The row with
// \0 needs the sv suffix, since a plain literal would end at the NUL and read as a valid 1.2.3.4.
const TextCase kCases[] = {
    {"192.168.1.1", true, {192, 168, 1, 1}},
    {"0.0.0.0", true, {0, 0, 0, 0}},
    {"255.255.255.255", true, {255, 255, 255, 255}},
    {"001.002.003.004", true, {1, 2, 3, 4}},
    {"000000001.007.0.00255", true, {1, 7, 0, 255}},
    {"00000000000000000000000000000000000000000250.1.2.3", true, {250, 1, 2, 3}},
    {"256.1.1.1", false, {}},
    {"1.2.3.300", false, {}},
    {"1.2.3.1000", false, {}},
    {"0000256.1.1.1", false, {}},
    {"1.2.3.99999999999999999999", false, {}},
    {"", false, {}},
    {"1.2.3", false, {}},
    {"1.2.3.4.5", false, {}},
    {"1..2.3", false, {}},
    {".1.2.3", false, {}},
    {"1.2.3.", false, {}},
    {"...", false, {}},
    {"1.2.3.4.", false, {}},
    {" 1.2.3.4", false, {}},
    {"1.2.3.4 ", false, {}},
    {"1.2.3.4\n", false, {}},
    {"1.2.a.4", false, {}},
    {"+1.2.3.4", false, {}},
    {"1.-2.3.4", false, {}},
    {"1,2,3,4", false, {}},
    {"1.2.3.4\0"sv, false, {}},
    {"１.2.3.4", false, {}},  // full-width digit one
};

TEST(AddressText, RuleAndPackingTable) {
  for (const TextCase& c : kCases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(IsAddressText(c.text), c.accepted);
    if (c.accepted) {
      const std::uint32_t packed = PackOctets(c.text);
      std::array<std::uint8_t, 4> bytes{};
      std::memcpy(bytes.data(), &packed, 4);  // little-endian host: network order
      EXPECT_EQ(bytes, c.octets);
      EXPECT_EQ(packed & 255, c.octets[0]);
      EXPECT_EQ(packed >> 24, c.octets[3]);
    } else {
      try {
        PackOctets(c.text);
        ADD_FAILURE() << "no error raised";
      } catch (const Error& e) {
        EXPECT_EQ(e.Message(), "\xE9\x9D\x9E\xE6\xB3\x95IP");  // 非法IP
      }
    }
  }
}

}  // namespace
