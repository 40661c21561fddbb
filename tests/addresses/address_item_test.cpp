// The address items shared by the headless front end and the window's paste
// and import: their forms, why an item is refused, and texts of many items.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "addresses/AddressItem.h"
#include "platform/IpAddress.h"

using namespace batchping;

namespace {

// Packs four octets into a number with the first octet in the top byte, the form V4Number is
// compared with: Address(192, 0, 2, 1) is 0xC0000201. Nothing is masked, so an octet above 255
// would spill into the one before it.
constexpr std::uint32_t Address(std::uint32_t a, std::uint32_t b, std::uint32_t c,
                                std::uint32_t d) {
  return a << 24 | b << 16 | c << 8 | d;
}

constexpr auto kOk = ItemFault::None;

TEST(AddressItem, FormsAndFaults) {
  const struct {
    std::string text;
    ItemFault fault;
    std::uint32_t first;   // blocks only
    // Needs 64 bits: the range over the whole IPv4 space has 2^32 entries, one more than the
    // largest 32-bit number. Refused items count as 0 entries.
    std::uint64_t entries;
  } cases[] = {
      // ADDRESS[+N] through the add command: the run stops at 255.
      {"192.0.2.1", kOk, 0, 1},
      {"010.0.0.1", kOk, 0, 1},
      {"192.0.2.1+5", kOk, 0, 6},
      {"192.0.2.250+10", kOk, 0, 6},
      {"192.0.2.255+3", kOk, 0, 1},
      {"192.0.2.1+0", kOk, 0, 1},
      {"192.0.2.1+256", ItemFault::BadCount, 0, 0},
      {"192.0.2.1+", ItemFault::BadCount, 0, 0},
      {"192.0.2.1+-1", ItemFault::BadAddress, 0, 0},  // a range of "192.0.2.1+" and "1"
      {"192.0.2.1+1+1", ItemFault::BadCount, 0, 0},
      {"", ItemFault::BadAddress, 0, 0},
      {"192.0.2", ItemFault::BadAddress, 0, 0},
      {" 192.0.2.1", ItemFault::BadAddress, 0, 0},
      {"host.example", ItemFault::BadAddress, 0, 0},
      {"+5", ItemFault::BadAddress, 0, 0},
      {std::string(65, '1'), ItemFault::TooLong, 0, 0},
      // CIDR: network and broadcast left out up to /30; host bits dropped.
      {"192.0.2.0/24", kOk, Address(192, 0, 2, 1), 254},
      {"192.0.2.77/24", kOk, Address(192, 0, 2, 1), 254},
      {"192.0.2.6/30", kOk, Address(192, 0, 2, 5), 2},
      {"192.0.2.5/31", kOk, Address(192, 0, 2, 4), 2},
      {"192.0.2.5/32", kOk, Address(192, 0, 2, 5), 1},
      {"255.255.255.255/32", kOk, Address(255, 255, 255, 255), 1},
      {"010.000.002.001/24", kOk, Address(10, 0, 2, 1), 254},
      {"10.9.8.7/8", kOk, Address(10, 0, 0, 1), (1u << 24) - 2},
      {"10.0.0.0/07", kOk, Address(10, 0, 0, 1), (1u << 25) - 2},
      {"0.0.0.0/0", kOk, 1, (std::uint64_t{1} << 32) - 2},
      {"192.0.2.0/33", ItemFault::BadPrefix, 0, 0},
      {"192.0.2.0/", ItemFault::BadPrefix, 0, 0},
      {"192.0.2.0/-1", ItemFault::BadPrefix, 0, 0},
      {"192.0.2.0/1a", ItemFault::BadPrefix, 0, 0},
      {"192.0.2.0/024", ItemFault::BadPrefix, 0, 0},
      {"192.0.2.0/255.255.255.0", ItemFault::BadPrefix, 0, 0},
      {"192.0.2.0/24/24", ItemFault::BadPrefix, 0, 0},
      {"192.0.2.0/24+1", ItemFault::BadPrefix, 0, 0},
      {"192.0.2.0/ 24", ItemFault::BadPrefix, 0, 0},
      {"192.0.2.0 /24", ItemFault::BadAddress, 0, 0},
      {"192.0.2/24", ItemFault::BadAddress, 0, 0},
      {"192.0.2.256/24", ItemFault::BadAddress, 0, 0},
      {"/24", ItemFault::BadAddress, 0, 0},
      // Ranges: both ends included, across octets, up to the whole space.
      {"192.0.2.1-192.0.2.1", kOk, Address(192, 0, 2, 1), 1},
      {"192.0.2.250-192.0.3.5", kOk, Address(192, 0, 2, 250), 12},
      {"192.0.002.010-192.0.2.12", kOk, Address(192, 0, 2, 10), 3},
      {"0.0.0.0-255.255.255.255", kOk, 0, std::uint64_t{1} << 32},
      {"192.0.2.2-192.0.2.1", ItemFault::ReversedRange, 0, 0},
      {"192.0.2.1 - 192.0.2.3", ItemFault::BadAddress, 0, 0},
      {"192.0.2.1-", ItemFault::BadAddress, 0, 0},
      {"-192.0.2.1", ItemFault::BadAddress, 0, 0},
      {"192.0.2.1-3", ItemFault::BadAddress, 0, 0},
      {"192.0.2.1-192.0.2.3-192.0.2.4", ItemFault::BadAddress, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const AddressItem item = ParseAddressItem(c.text);
    EXPECT_EQ(item.fault, c.fault);
    EXPECT_EQ(ItemEntries(item), c.entries);
    if (item.block) {
      EXPECT_EQ(item.first.V4Number(), c.first);
    }
    // The text must be empty exactly when there is no fault, so a new fault without a text of its
    // own fails here once a row uses it. The pointer is dereferenced, so even None needs a string.
    EXPECT_EQ(*ItemFaultText(c.fault) == '\0', c.fault == kOk);
  }
}

// batchping-cli's items: IPv6 beside IPv4, and names. The window's rules
// refuse every IPv6 item and every name as no address.
TEST(AddressItem, Ipv6AndNames) {
  const ItemRules cli{.ipv6 = true, .names = true};
  // The ceiling at which counts saturate. The range rows pin its value: ::-::ffff:ffff:ffff:fffd
  // has 2^64 - 2 addresses and must give huge - 1, so huge is 2^64 - 1 and stands for that count
  // and everything above it.
  const std::uint64_t huge = kHugeBlock;
  const struct {
    std::string text;
    ItemFault fault;
    const char* first;  // the address or the block's first one; nullptr: not checked
    std::uint64_t entries;
  } cases[] = {
      // Literals in several forms; listed as inet_ntop writes them.
      {"2001:db8::1", kOk, "2001:db8::1", 1},
      {"2001:DB8:0:0:0:0:0:1", kOk, "2001:db8::1", 1},
      {"::1", kOk, "::1", 1},
      {"::", kOk, "::", 1},
      {"::ffff:192.0.2.1", kOk, "::ffff:192.0.2.1", 1},
      {"2001:db8::1%eth0", ItemFault::BadAddress, nullptr, 0},
      {"[2001:db8::1]", ItemFault::BadAddress, nullptr, 0},
      {"2001:db8:::1", ItemFault::BadAddress, nullptr, 0},
      {"2001:db8::1 ", ItemFault::BadAddress, nullptr, 0},
      // +N in the last group, never past ffff.
      {"2001:db8::1+5", kOk, "2001:db8::1", 6},
      {"2001:db8::fffd+5", kOk, "2001:db8::fffd", 3},
      {"2001:db8::ffff+5", kOk, "2001:db8::ffff", 1},
      {"2001:db8::1+256", ItemFault::BadCount, nullptr, 0},
      // CIDR /0../128: the all-zeros address left out up to /126.
      {"2001:db8::/64", kOk, "2001:db8::1", huge},
      {"2001:db8::/65", kOk, "2001:db8::1", (std::uint64_t{1} << 63) - 1},
      {"2001:db8::77/120", kOk, "2001:db8::1", 255},
      {"2001:db8::/126", kOk, "2001:db8::1", 3},
      {"2001:db8::5/127", kOk, "2001:db8::4", 2},
      {"2001:db8::5/128", kOk, "2001:db8::5", 1},
      {"::/0", kOk, "::1", huge},
      {"2001:db8::/104", kOk, "2001:db8::1", (1u << 24) - 1},
      {"2001:db8::/129", ItemFault::BadPrefix, nullptr, 0},
      {"2001:db8::/064", ItemFault::BadPrefix, nullptr, 0},
      {"2001:db8::/", ItemFault::BadPrefix, nullptr, 0},
      {"2001:db8::/1000", ItemFault::BadPrefix, nullptr, 0},
      {"192.0.2.0/64", ItemFault::BadPrefix, nullptr, 0},
      // Ranges: across groups, reversed, mixed families.
      {"2001:db8::fffe-2001:db8::1:1", kOk, "2001:db8::fffe", 4},
      {"2001:db8::1-2001:db8::1", kOk, "2001:db8::1", 1},
      {"::-ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", kOk, "::", huge},
      {"::-::ffff:ffff:ffff:fffe", kOk, "::", huge},  // 2^64 - 1 addresses: still huge
      {"::-::ffff:ffff:ffff:fffd", kOk, "::", huge - 1},
      {"2001:db8::2-2001:db8::1", ItemFault::ReversedRange, nullptr, 0},
      {"192.0.2.1-2001:db8::1", ItemFault::MixedFamilies, nullptr, 0},
      {"2001:db8::1-192.0.2.1", ItemFault::MixedFamilies, nullptr, 0},
      // Names: looked up later; no numeric shorthand, no stray characters.
      {"localhost", kOk, nullptr, 1},
      {"ip6-localhost", kOk, nullptr, 1},
      {"host.example", kOk, nullptr, 1},
      {"a-b.c-d", kOk, nullptr, 1},
      {"1.2.3", ItemFault::BadAddress, nullptr, 0},
      {"-host", ItemFault::BadAddress, nullptr, 0},
      {"host-", ItemFault::BadAddress, nullptr, 0},
      {"host..example", ItemFault::BadAddress, nullptr, 0},
      {"host_name", ItemFault::BadAddress, nullptr, 0},
      {"host+1", ItemFault::BadAddress, nullptr, 0},
      {"host/24", ItemFault::BadAddress, nullptr, 0},
      {"a" + std::string(63, 'b') + ".example", ItemFault::TooLong, nullptr, 0},
      // IPv6 items may be longer than others: a range of two full forms.
      {"2001:0db8:0000:0000:0000:0000:0000:0001-2001:0db8:0000:0000:0000:0000:0000:00ff", kOk,
       "2001:db8::1", 255},
      {"2001:0db8:0000:0000:0000:0000:0000:0001-2001:0db8:0000:0000:0000:0000:0000:00ff+1",
       ItemFault::BadAddress, nullptr, 0},
      {std::string(94, '0') + "::1", ItemFault::TooLong, nullptr, 0},
      {std::string(64, 'a'), ItemFault::BadAddress, nullptr, 0},  // a label past 63
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const AddressItem item = ParseAddressItem(c.text, cli);
    EXPECT_EQ(item.fault, c.fault);
    EXPECT_EQ(ItemEntries(item), c.entries);
    // An accepted row with a null first is expected to be a name, so an accepted address or block
    // must state its first address even if that seems obvious.
    EXPECT_EQ(item.name, c.fault == kOk && c.first == nullptr);
    if (c.first != nullptr) {
      // Compares the canonical spelling, not the typed one: 2001:DB8:0:0:0:0:0:1 has to come back
      // as 2001:db8::1.
      EXPECT_EQ(item.first.ToString(), c.first);
    }
    // The window's rules: IPv4 only, no names.
    if (c.fault == kOk) {
      // Holds because every accepted row in this table is IPv6 or a name. An accepted plain IPv4
      // row added here would fail this check; such rows belong in FormsAndFaults.
      EXPECT_NE(ParseAddressItem(c.text).fault, kOk);
    }
    // The reason is built from the item's text as well as the fault, since the allowed prefix
    // range depends on the address family in the text.
    EXPECT_EQ(ItemFaultReason(c.fault, c.text).empty(), c.fault == kOk);
  }
  EXPECT_EQ(ItemFaultReason(ItemFault::BadPrefix, "2001:db8::/129"),
            "prefix length out of range (0..128)");
  EXPECT_EQ(BlockSizeText(huge), "2^64 or more");
}

// The block arithmetic at the edges of each family.
TEST(AddressItem, CidrBlockEdges) {
  const struct {
    const char* address;
    int prefix;
    const char* first;
    std::uint64_t count;
  } cases[] = {
      {"192.0.2.255", 0, "0.0.0.1", (std::uint64_t{1} << 32) - 2},
      {"192.0.2.255", 1, "128.0.0.1", (std::uint64_t{1} << 31) - 2},
      {"192.0.2.255", 30, "192.0.2.253", 2},
      {"192.0.2.255", 31, "192.0.2.254", 2},
      {"192.0.2.255", 32, "192.0.2.255", 1},
      {"ffff::1", 0, "::1", kHugeBlock},
      {"ffff::1", 1, "8000::1", kHugeBlock},
      {"2001:db8:1:3:3:4:5:6", 63, "2001:db8:1:2::1", kHugeBlock},
      {"2001:db8:1:2:3:4:5:6", 64, "2001:db8:1:2::1", kHugeBlock},
      {"2001:db8:1:2:ffff:4:5:6", 65, "2001:db8:1:2:8000::1", (std::uint64_t{1} << 63) - 1},
      {"2001:db8::ffff", 126, "2001:db8::fffd", 3},
      {"2001:db8::ffff", 127, "2001:db8::fffe", 2},
      {"2001:db8::ffff", 128, "2001:db8::ffff", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.address) + "/" + std::to_string(c.prefix));
    // Parse's result is dereferenced unchecked, so each address in the table must be a valid
    // literal; the prefix is passed separately as a number.
    const AddressBlock block = CidrBlock(*IpAddress::Parse(c.address), c.prefix);
    EXPECT_EQ(block.form, BlockForm::Valid);
    EXPECT_EQ(block.first.ToString(), c.first);
    EXPECT_EQ(block.count, c.count);
  }
  // Advancing carries across the 64-bit halves and wraps within the family.
  EXPECT_EQ(AdvanceAddress(*IpAddress::Parse("::ffff:ffff:ffff:ffff"), 1).ToString(), "0:0:0:1::");
  EXPECT_EQ(AdvanceAddress(*IpAddress::Parse("255.255.255.255"), 1).ToString(), "0.0.0.0");
}

// The parts of a RefusedItem that the table states, with a memberwise == so that whole vectors can
// be compared in one check.
struct Refused {
  std::uint64_t line;
  // The item in printable form: an escape byte in the input appears here as the four characters
  // \x1B.
  std::string shown;
  ItemFault fault;
  bool operator==(const Refused&) const = default;
};

// Runs whole texts through AddTextItems, which either adds all valid items or, when they exceed
// the room, none. Refused items do not use up room and do not stop the valid ones beside them from
// being added.
TEST(AddressItem, TextsOfManyItems) {
  const struct {
    const char* name;
    std::string text;
    // How many entries may be added, not the final size of the list. A /24 and one address need
    // 254 + 1 = 255: they fit a room of 255 and exceed one of 254.
    std::uint64_t room;
    std::vector<std::string> entries;
    std::vector<Refused> refused;
    bool overCap;
  } cases[] = {
      {"forms, one a line", "192.0.2.1\n198.51.100.8/30\n203.0.113.254+5\n010.0.0.1-10.0.0.2\n",
       100,
       {"192.0.2.1", "198.51.100.9", "198.51.100.10", "203.0.113.254", "203.0.113.255",
        "10.0.0.1", "10.0.0.2"},
       {},
       false},
      {"white space, comments, blanks", "\n  # a list\n192.0.2.1 192.0.2.2\t192.0.2.3 # three\n\n"
       "   192.0.2.4  \n#192.0.2.5\n",
       100,
       {"192.0.2.1", "192.0.2.2", "192.0.2.3", "192.0.2.4"},
       {},
       false},
      {"CRLF, BOM, ideographic space", "\xEF\xBB\xBF" "192.0.2.1\r\n192.0.2.2\xE3\x80\x80" "192.0.2.3\r\n",
       100,
       {"192.0.2.1", "192.0.2.2", "192.0.2.3"},
       {},
       false},
      {"invalid items with lines and reasons",
       "192.0.2.1\r\n192.0.2.300 192.0.2.2\n\n192.0.2.9-192.0.2.1\n192.0.2.0/40\n"
       "192.0.2.1+999\r\n\x1b[31m\n",
       100,
       {"192.0.2.1", "192.0.2.2"},
       {{2, "192.0.2.300", ItemFault::BadAddress},
        {4, "192.0.2.9-192.0.2.1", ItemFault::ReversedRange},
        {5, "192.0.2.0/40", ItemFault::BadPrefix},
        {6, "192.0.2.1+999", ItemFault::BadCount},
        {7, "\\x1B[31m", ItemFault::BadAddress}},
       false},
      {"exactly the room", "192.0.2.0/24 192.0.2.1", 255, {}, {}, false},
      {"over the room: nothing added", "192.0.2.1 198.51.100.0/24 bad", 254, {},
       {{1, "bad", ItemFault::BadAddress}}, true},
      {"a /0 is only counted", "0.0.0.0/0", 65536, {}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An entry already in the list shows that items are appended after it and that a text over the
    // room leaves it alone. The checks below allow for it with begin() + 1 and size() - 1.
    std::vector<std::string> out = {"before"};
    // The last argument limits how many refused items are kept in the report; no row here reaches
    // 20, so both the list and the count must match the table in full.
    const TextItemsReport report = AddTextItems(c.text, c.room, out, 20);
    EXPECT_EQ(report.overCap, c.overCap);
    std::vector<Refused> refused;
    for (const RefusedItem& r : report.refused) refused.push_back({r.line, r.shown, r.fault});
    // Checked for texts over the room too: in that row "bad" comes after the items that pass the
    // limit and must still be reported.
    EXPECT_EQ(refused, c.refused);
    EXPECT_EQ(report.refusedCount, c.refused.size());
    if (c.overCap) {
      // Only "before" is left, so not even the items that would have fitted were added.
      EXPECT_EQ(out.size(), 1u);
      EXPECT_EQ(report.added, 0u);
    } else if (!c.entries.empty()) {
      EXPECT_EQ(std::vector<std::string>(out.begin() + 1, out.end()), c.entries);
    }
    if (!c.overCap) {
      // Ties the reported number to the real growth of the list, also for the row that fits
      // exactly and leaves its 255 entries unlisted.
      EXPECT_EQ(report.added, out.size() - 1);
    }
  }
}

// Only the first refused items are kept, all are counted.
TEST(AddressItem, RefusedItemsAreCountedPastTheKeptOnes) {
  std::string text;
  // Writes x0 to x29, one item a line. None is an address, and names are not accepted here, so all
  // 30 are refused and an item's line number is also its position among them.
  for (int i = 0; i < 30; ++i) {
    text += 'x';
    text += std::to_string(i);
    text += '\n';
  }
  std::vector<std::string> out;
  const TextItemsReport report = AddTextItems(text, 10, out, 20);
  // Asserted rather than expected, because back() on an empty vector is undefined.
  ASSERT_EQ(report.refused.size(), 20u);
  EXPECT_EQ(report.refused.back().line, 20u);
  EXPECT_EQ(report.refusedCount, 30u);
  EXPECT_TRUE(out.empty());
}

}  // namespace
