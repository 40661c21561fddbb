// The address items of the headless front end and of the window's paste and
// file import, one parser for both:
//   ADDRESS      one address, listed exactly as written (IPv4), or in the
//                form inet_ntop writes (IPv6)
//   ADDRESS+N    the address and up to N (0..255) following ones in its last
//                segment (IPv4: never past 255, as the add command with its
//                run option adds them; IPv6: its last group, never past ffff)
//   ADDRESS/N    a CIDR block's hosts; ADDRESS-ADDRESS a range (AddressBlock.h)
//   NAME         a host name, looked up when the list is built (NameLookup.h)
// The window takes IPv4 items only; batchping-cli takes IPv6 and names too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "addresses/AddressBlock.h"
#include "addresses/ListControl.h"
#include "platform/IpAddress.h"

namespace batchping {

// An item longer than this is invalid (the longest address text of the
// usual forms has 15 bytes, an IPv4 range 31)...
inline constexpr std::size_t kMaxItemBytes = 64;
// ... unless it holds a ':' (IPv6), taken with IPv6 items: an IPv6 address
// has up to 45 bytes, a range of two up to 91.
inline constexpr std::size_t kMaxIpv6ItemBytes = 96;

// What an item may be besides IPv4: IPv6 items, host names.
struct ItemRules {
  bool ipv6 = false;
  bool names = false;
};

// The most bytes an item of this text may have under rules.
std::size_t MaxItemBytes(std::string_view text, const ItemRules& rules);

struct AddressItem {
  ItemFault fault = ItemFault::None;
  // A CIDR block or a range: first address and size (kHugeBlock: 2^64 or
  // more).
  bool block = false;
  // ADDRESS[+N]: the address, the text as written (a view into the item)
  // and N, -1 without "+N"; a block: its first address.
  IpAddress first;
  std::uint64_t count = 0;
  std::string_view address;
  int runCount = -1;
  // A host name (in address), to be looked up.
  bool name = false;

  bool Valid() const { return fault == ItemFault::None; }
};

// Parses one item (no trimming: a space makes it invalid). The address of
// an ADDRESS[+N] or NAME item points into text.
AddressItem ParseAddressItem(std::string_view text, const ItemRules& rules = {});

// Letters, digits and '-' in dot-separated labels of 1..63 bytes, not
// beginning or ending with '-', with a letter somewhere: a host name, and
// no numeric shorthand such as 1.2.3 (0x7f.1 passes: the lookup refuses it).
bool IsHostName(std::string_view text);

// How many entries a valid item adds: a block its size, ADDRESS+N the
// address and as many following ones as fit in its last segment, a name 1.
std::uint64_t ItemEntries(const AddressItem& item);

// Appends a valid IPv4 ADDRESS[+N] item to list through the add command.
void AppendTypedItem(const AddressItem& item, ListControl& list);

// Why an item was refused, in the window's language.
const char* ItemFaultText(ItemFault fault);

// Why an item was refused, in batchping-cli's English: the fault, told
// apart further by what the text looks like (an IPv6 address, a name).
std::string ItemFaultReason(ItemFault fault, std::string_view text);

// An item refused while adding a text.
struct RefusedItem {
  std::uint64_t line = 0;
  std::string shown;  // the item as a message shows it (ShownText)
  ItemFault fault = ItemFault::None;
};

struct TextItemsReport {
  std::uint64_t added = 0;              // entries appended
  std::uint64_t wanted = 0;             // entries the valid items hold
  bool overCap = false;                 // wanted > room: nothing was added
  std::vector<RefusedItem> refused;     // the first maxRefused of them
  std::uint64_t refusedCount = 0;       // all of them
};

// Adds the valid IPv4 items of text (pasted, or a file's bytes read as
// ItemReader.h reads them) to out in order (the window's paste and
// import), unless they hold more than room entries, in which case
// nothing is added. Refused items are reported (at most maxRefused of them
// kept) either way.
TextItemsReport AddTextItems(std::string_view text, std::uint64_t room,
                             std::vector<std::string>& out, std::size_t maxRefused);

}  // namespace batchping
