// Items that name many addresses at once: a CIDR block "ADDRESS/N" and a
// range "ADDRESS-ADDRESS", in either family. Only their size and first
// address are computed, so even a block of billions costs nothing until it
// is listed or swept.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "platform/IpAddress.h"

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
  BadAddress,     // an address part is no address (of the families taken)
  BadPrefix,      // "/N" with N not a number 0..32 (IPv6: 0..128), no leading zeros
  ReversedRange,  // "A-B" with B before A
  BadCount,       // "+N" with N not a number 0..255
  MixedFamilies,  // "A-B" with an IPv4 and an IPv6 end
};

// A block's size when it is 2^64 addresses or more (only IPv6 has such).
inline constexpr std::uint64_t kHugeBlock = std::numeric_limits<std::uint64_t>::max();

struct AddressBlock {
  BlockForm form = BlockForm::None;
  IpAddress first;
  std::uint64_t count = 0;  // kHugeBlock: that many or more, so a size check comes first
  ItemFault fault = ItemFault::None;  // why an Invalid block is invalid
};

// The hosts of the block address/prefix (host bits of address ignored),
// listed from the first host:
// - IPv4: without the network and broadcast addresses up to /30, every
//   address for /31 and /32;
// - IPv6: without the all-zeros address (the subnet-router anycast address,
//   which routers answer for the whole block) up to /126, every address for
//   /127 and /128; IPv6 has no broadcast, so the last address is a host.
// prefix must be 0..32 (IPv4) or 0..128 (IPv6).
AddressBlock CidrBlock(const IpAddress& address, int prefix);

// The address k places after address, wrapping within its family.
IpAddress AdvanceAddress(const IpAddress& address, std::uint64_t k);

// "ADDRESS/N": CidrBlock; "ADDRESS-ADDRESS": every address from the first
// to the second, both included (a reversed range is invalid, so is one with
// ends of two families). IPv4 parts follow the address text rule
// (IsAddressText: leading zeros allowed, nothing else, no spaces); IPv6
// parts are taken only with ipv6, as inet_pton reads them.
AddressBlock ParseAddressBlock(std::string_view text, bool ipv6 = false);

// A block's size as a message writes it: "254", or "2^64 or more".
std::string BlockSizeText(std::uint64_t count);

}  // namespace batchping
