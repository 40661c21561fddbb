// Items that name many addresses at once: a CIDR block "A.B.C.D/N" and a
// range "A.B.C.D-E.F.G.H". Only their size and first address are computed,
// so even a block of millions costs nothing until it is listed or swept.
#pragma once

#include <cstdint>
#include <string_view>

namespace batchping {

enum class BlockForm {
  None,     // neither '/' nor '-' in the text: an address item
  Invalid,  // meant as a block, but not a valid one
  Valid,
};

// Why an item was refused.
enum class ItemFault {
  None,
  TooLong,        // longer than kMaxItemBytes
  BadAddress,     // an address part breaks the address text rule
  BadPrefix,      // "/N" with N not a number 0..32 of one or two digits
  ReversedRange,  // "A-B" with B before A
  BadCount,       // "+N" with N not a number 0..255
};

struct AddressBlock {
  BlockForm form = BlockForm::None;
  std::uint32_t first = 0;  // host order
  std::uint64_t count = 0;  // up to 2^32, so a size check comes first
  ItemFault fault = ItemFault::None;  // why an Invalid block is invalid
};

// "A.B.C.D/N" (N 0..32, one or two digits): the block's host addresses,
// without the network and broadcast addresses up to /30, all of them for
// /31 and /32; an address with host bits set stands for its block.
// "A.B.C.D-E.F.G.H": every address from the first to the second, both
// included; a reversed range is invalid. The addresses follow the address
// text rule (IsAddressText: leading zeros allowed, nothing else, no spaces).
AddressBlock ParseAddressBlock(std::string_view text);

}  // namespace batchping
