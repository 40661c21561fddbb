// Names of items: the family chosen from what the resolver gives, and the
// resolver itself on numeric hosts only (no name is looked up here, so no
// query can leave the machine).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "addresses/NameLookup.h"

using namespace batchping;

namespace {

IpAddress A(const char* text) { return *IpAddress::Parse(text); }

TEST(NameLookup, ChoiceOfFamily) {
  const std::vector<IpAddress> v6First = {A("2001:db8::1"), A("192.0.2.1"), A("192.0.2.2")};
  const std::vector<IpAddress> v4Only = {A("192.0.2.9")};
  const struct {
    const std::vector<IpAddress>* found;
    FamilyChoice choice;
    std::optional<IpAddress> expected;
  } cases[] = {
      {&v6First, FamilyChoice::Any, A("2001:db8::1")},  // the resolver's first
      {&v6First, FamilyChoice::V4, A("192.0.2.1")},
      {&v6First, FamilyChoice::V6, A("2001:db8::1")},
      {&v4Only, FamilyChoice::Any, A("192.0.2.9")},
      {&v4Only, FamilyChoice::V6, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChooseAddress(*c.found, c.choice), c.expected);
  }
  EXPECT_EQ(ChooseAddress({}, FamilyChoice::Any), std::nullopt);
}

// The resolver's reading of numeric hosts, both families, in the form
// written and the canonical one.
TEST(NameLookup, NumericHostsThroughTheResolver) {
  const struct {
    const char* host;
    const char* expected;  // nullptr: none
  } cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"::1", "::1"},
      {"2001:DB8:0:0::0:1", "2001:db8::1"},
      {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
      {"2001:db8::g", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    std::string error;
    const std::vector<IpAddress> found = ResolveAll(c.host, true, error);
    if (c.expected == nullptr) {
      EXPECT_TRUE(found.empty());
      EXPECT_FALSE(error.empty());
    } else {
      ASSERT_EQ(found.size(), 1u);
      EXPECT_EQ(found[0].ToString(), c.expected);
    }
  }
}

// Numeric shorthands the resolver would read as addresses are no names:
// refused before any lookup.
TEST(NameLookup, NumericShorthandIsNoName) {
  for (const char* text : {"0x7f.1", "2130706433", "127.1"}) {
    SCOPED_TRACE(text);
    const NameLookup found = LookupName(text, FamilyChoice::Any);
    EXPECT_FALSE(found.address);
    EXPECT_NE(found.error.find("numeric"), std::string::npos);
  }
}

}  // namespace
