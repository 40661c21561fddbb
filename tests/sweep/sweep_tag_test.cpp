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

TEST(ProbeTag, RandomKeysDiffer) {
  EXPECT_NE(ProbeTag::Random().Encode(0), ProbeTag::Random().Encode(0));
}

}  // namespace
}  // namespace batchping
