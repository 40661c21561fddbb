// The address items of the headless front end and of the window's paste and
// file import, one parser for both:
//   ADDRESS      one address text, listed exactly as written
//   ADDRESS+N    the address and up to N (0..255) following ones in its last
//                segment, as the add command with its run option adds them
//   A.B.C.D/N    a CIDR block's hosts; A.B.C.D-E.F.G.H a range (AddressBlock.h)
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "addresses/AddressBlock.h"
#include "addresses/ListControl.h"

namespace batchping {

// An item longer than this is invalid (the longest address text of the
// usual forms has 15 bytes, a range 31).
inline constexpr std::size_t kMaxItemBytes = 64;

struct AddressItem {
  ItemFault fault = ItemFault::None;
  // A CIDR block or a range: first address (host order) and size.
  bool block = false;
  std::uint32_t first = 0;
  std::uint64_t count = 0;
  // ADDRESS[+N]: the address as written (a view into the item) and N, -1
  // without "+N".
  std::string_view address;
  int runCount = -1;

  bool Valid() const { return fault == ItemFault::None; }
};

// Parses one item (no trimming: a space makes it invalid). The address of
// an ADDRESS[+N] item points into text.
AddressItem ParseAddressItem(std::string_view text);

// How many entries a valid item adds: a block its size, ADDRESS+N the
// address and as many following ones as fit below 256.
std::uint64_t ItemEntries(const AddressItem& item);

// Appends a valid ADDRESS[+N] item to list through the add command.
void AppendTypedItem(const AddressItem& item, ListControl& list);

// Why an item was refused, in the window's language.
const char* ItemFaultText(ItemFault fault);

// Why an item was refused, in batchping-cli's English: the fault, told
// apart further by what the text looks like (an IPv6 address, a name).
std::string ItemFaultReason(ItemFault fault, std::string_view text);

// Walks a pasted text or a file's bytes item by item: items are separated
// by white space (spaces, tabs, line ends of either kind, the ideographic
// space U+3000); an item that begins with '#' comments out the rest of its
// line; a UTF-8 byte-order mark at the start is skipped. line counts from 1.
void ForEachTextItem(std::string_view text,
                     const std::function<void(std::string_view item, std::uint64_t line)>& onItem);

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

// Adds the valid items of text to out in order, unless they hold more than
// room entries, in which case nothing is added. Refused items are reported
// (at most maxRefused of them kept) either way.
TextItemsReport AddTextItems(std::string_view text, std::uint64_t room,
                             std::vector<std::string>& out, std::size_t maxRefused);

}  // namespace batchping
