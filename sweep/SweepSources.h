// Address sources for a sweep: a block of consecutive addresses (a CIDR
// block's hosts) counted out one by one, and a fixed list. Each gives its
// addresses again from the first after it has said the list ended.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/IdStack.h"
#include "sweep/Sweep.h"

namespace batchping {

// count addresses from first upwards (first as a host-order number).
inline SweepSource AddressRange(std::uint32_t first, std::uint64_t count) {
  return [next = std::uint64_t{0}, first, count](TIdIPv4Bytes& address) mutable {
    if (next == count) {
      next = 0;
      return false;
    }
    const auto value = static_cast<std::uint32_t>(first + next++);
    address = {static_cast<std::uint8_t>(value >> 24),
               static_cast<std::uint8_t>(value >> 16),
               static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    return true;
  };
}

// The hosts of network/prefix: without the network and broadcast addresses
// for prefixes up to 30; every address for /31 and /32.
inline SweepSource CidrHosts(const TIdIPv4Bytes& network, int prefix) {
  const std::uint32_t base = static_cast<std::uint32_t>(network[0]) << 24 |
                             static_cast<std::uint32_t>(network[1]) << 16 |
                             static_cast<std::uint32_t>(network[2]) << 8 | network[3];
  const std::uint64_t size = std::uint64_t{1} << (32 - prefix);
  const std::uint32_t mask =
      prefix == 0 ? 0 : static_cast<std::uint32_t>(~std::uint64_t{0} << (32 - prefix));
  const std::uint32_t first = base & mask;
  if (prefix >= 31) return AddressRange(first, size);
  return AddressRange(first + 1, size - 2);
}

inline SweepSource AddressList(std::vector<TIdIPv4Bytes> addresses) {
  auto list = std::make_shared<std::vector<TIdIPv4Bytes>>(std::move(addresses));
  return [list, next = std::size_t{0}](TIdIPv4Bytes& address) mutable {
    if (next == list->size()) {
      next = 0;
      return false;
    }
    address = (*list)[next++];
    return true;
  };
}

}  // namespace batchping
