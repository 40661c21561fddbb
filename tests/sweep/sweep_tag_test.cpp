// The keyed identifier/sequence permutation that names a sweep's requests.
#include <gtest/gtest.h>

#include <cstdint>
#include <unordered_set>

#include "sweep/ProbeTag.h"

namespace batchping {
namespace {

const ProbeTag kTag({0x01234567u, 0x89ABCDEFu, 0xDEADBEEFu, 0x0BADF00Du});

TEST(ProbeTag, EveryIndexComesBackAndNoTwoShareATag) {
  std::unordered_set<std::uint32_t> tags;
  const auto check = [&](std::uint32_t index) {
    const std::uint32_t tag = kTag.Encode(index);
    EXPECT_EQ(kTag.Decode(tag), index) << index;
    EXPECT_TRUE(tags.insert(tag).second) << "tag shared at index " << index;
  };
  // A /16 and more in a row (the sequence alone would wrap), the ends of the
  // 24-bit range, and a spread across it.
  for (std::uint32_t i = 0; i < 70'000; ++i) check(i);
  for (std::uint32_t i = ProbeTag::kIndexSpan - 1000; i < ProbeTag::kIndexSpan; ++i) {
    check(i);
  }
  for (std::uint32_t i = 70'000; i < ProbeTag::kIndexSpan - 1000; i += 4099) check(i);
}

TEST(ProbeTag, IndexesBeyondTheSpanFoldOntoIt) {
  EXPECT_EQ(kTag.Encode(ProbeTag::kIndexSpan + 5), kTag.Encode(5));
  EXPECT_EQ(kTag.Decode(kTag.Encode(ProbeTag::kIndexSpan + 5)), 5u);
}

// Tags not made with the keys: about one in 256 decodes at all, and tags of
// another sweep's keys are no better.
TEST(ProbeTag, ForeignTagsAreRejected) {
  const ProbeTag other({1, 2, 3, 4});
  int accepted = 0, acceptedOther = 0;
  constexpr int kTries = 1 << 18;
  for (std::uint32_t i = 0; i < kTries; ++i) {
    if (kTag.Decode(i * 2654435761u)) ++accepted;  // spread over the 32-bit space
    if (kTag.Decode(other.Encode(i))) ++acceptedOther;
  }
  EXPECT_NEAR(accepted, kTries / 256, kTries / 256 / 4);
  EXPECT_NEAR(acceptedOther, kTries / 256, kTries / 256 / 4);
}

// The check of a request to an IPv4 address is the value it always was (a
// sweep's records and its tests rely on it); an IPv6 destination enters
// with all 16 bytes, each one changing the check.
TEST(ProbeTag, StampCheckOverEitherFamily) {
  const IpAddress v4 = IpAddress::FromV4({192, 0, 2, 7});
  EXPECT_EQ(kTag.StampCheck(kTag.Encode(5), v4, 123456789u), 0xD4F4AFB2u);
  EXPECT_EQ(kTag.StampCheck(0, v4, 0), 0x077B2E08u);
  EXPECT_EQ(kTag.StampCheck(0xFFFFFFFFu, IpAddress::FromV4({127, 0, 0, 1}), 1u),
            0x29A2DB70u);

  const IpAddress v6 = *IpAddress::ParseV6("2001:db8::7");
  const std::uint32_t check = kTag.StampCheck(kTag.Encode(5), v6, 123456789u);
  std::unordered_set<std::uint32_t> checks{check};
  for (std::size_t i = 0; i < 16; ++i) {
    IpAddress::V6Bytes bytes = v6.ToV6();
    bytes[i] ^= 1;
    checks.insert(kTag.StampCheck(kTag.Encode(5), IpAddress::FromV6(bytes), 123456789u));
  }
  EXPECT_EQ(checks.size(), 17u) << "every byte of the address counts";
  // The same first four bytes as an IPv4 address do not give the same check.
  EXPECT_NE(check,
            kTag.StampCheck(kTag.Encode(5), IpAddress::FromV4({0x20, 0x01, 0x0d, 0xb8}),
                            123456789u));
  EXPECT_NE(check, kTag.StampCheck(kTag.Encode(5), v6, 123456788u));
  EXPECT_NE(check, kTag.StampCheck(kTag.Encode(6), v6, 123456789u));
}

TEST(ProbeTag, RandomKeysDiffer) {
  EXPECT_NE(ProbeTag::Random().Encode(0), ProbeTag::Random().Encode(0));
}

// A datagram socket's identifier is fixed: the sequence alone is a keyed
// permutation of index mod 2^16. Every sequence names one index, and only
// tags with the socket's identifier are ours.
TEST(ProbeTag, FixedIdentifierPermutesTheSequence) {
  constexpr std::uint16_t kPort = 0xFC65;
  const ProbeTag tag({0x01234567u, 0x89ABCDEFu, 0xDEADBEEFu, 0x0BADF00Du}, kPort);
  ASSERT_EQ(tag.IndexSpan(), 65536u);
  std::unordered_set<std::uint16_t> sequences;
  int inPlace = 0;
  for (std::uint32_t i = 0; i < 65536; ++i) {
    const std::uint32_t t = tag.Encode(i);
    ASSERT_EQ(ProbeTag::Identifier(t), kPort);
    ASSERT_EQ(tag.Decode(t), i);
    sequences.insert(ProbeTag::Sequence(t));
    if (ProbeTag::Sequence(t) == i) ++inPlace;
  }
  EXPECT_EQ(sequences.size(), 65536u);
  EXPECT_LT(inPlace, 16) << "the permutation leaves few sequences in place";
  EXPECT_EQ(tag.Encode(65536 + 7), tag.Encode(7));
  EXPECT_EQ(
      tag.Decode(ProbeTag::FromFields(kPort + 1, ProbeTag::Sequence(tag.Encode(7)))),
      std::nullopt);
  const ProbeTag other({1, 2, 3, 4}, kPort);
  EXPECT_NE(other.Encode(7), tag.Encode(7));
  EXPECT_EQ(ProbeTag::Random(kPort).IndexSpan(), 65536u);
  EXPECT_EQ(ProbeTag::Random().IndexSpan(), ProbeTag::kIndexSpan);
}

}  // namespace
}  // namespace batchping
