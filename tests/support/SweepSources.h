// Address sources for a sweep in tests and benchmarks: a block of
// consecutive addresses (a CIDR block's hosts) counted out one by one, and
// a fixed list. Each gives its addresses again from the first after it has
// said the list ended.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "addresses/AddressBlock.h"
#include "platform/IpAddress.h"
#include "sweep/Sweep.h"

namespace batchping {

// count addresses from first upwards.
inline SweepSource AddressRange(const IpAddress& first, std::uint64_t count) {
  return [next = std::uint64_t{0}, first, count](IpAddress& address) mutable {
    if (next == count) {
      next = 0;
      return false;
    }
    address = AdvanceAddress(first, next++);
    return true;
  };
}
// An IPv4 range from a host-order number.
inline SweepSource AddressRange(std::uint32_t first, std::uint64_t count) {
  return AddressRange(IpAddress::FromV4Number(first), count);
}

// The hosts of network/prefix, as a CIDR item lists them.
inline SweepSource CidrHosts(const IpAddress& network, int prefix) {
  const AddressBlock block = CidrBlock(network, prefix);
  return AddressRange(block.first, block.count);
}
inline SweepSource CidrHosts(const IpAddress::V4Bytes& network, int prefix) {
  return CidrHosts(IpAddress::FromV4(network), prefix);
}

inline SweepSource AddressList(std::vector<IpAddress> addresses) {
  auto list = std::make_shared<std::vector<IpAddress>>(std::move(addresses));
  return [list, next = std::size_t{0}](IpAddress& address) mutable {
    if (next == list->size()) {
      next = 0;
      return false;
    }
    address = (*list)[next++];
    return true;
  };
}
inline SweepSource AddressList(const std::vector<IpAddress::V4Bytes>& addresses) {
  std::vector<IpAddress> list;
  for (const IpAddress::V4Bytes& bytes : addresses) list.push_back(IpAddress::FromV4(bytes));
  return AddressList(std::move(list));
}

}  // namespace batchping
