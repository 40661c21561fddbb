/*
 * Fills in the fixed IPv4 and IPv6 headers placed before ICMP messages, zeroing each header first
 * and storing lengths high byte first. The caller provides 20 or 40 writable bytes.
 */
#include "platform/IcmpWire.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "platform/Checksum.h"

namespace batchping {

void WriteIpv4Header(std::uint8_t* at, std::size_t total, std::uint8_t ttl,
                     const void* source, const void* destination) {
  std::memset(at, 0, kIpv4HeaderSize);
  // Capped, not wrapped: 65536 is written as 65535, where a plain cast would give 0.
  const auto length = static_cast<std::uint16_t>(std::min<std::size_t>(total, 0xFFFF));
  at[0] = 0x45;
  at[2] = static_cast<std::uint8_t>(length >> 8);
  at[3] = static_cast<std::uint8_t>(length);
  at[8] = ttl;
  at[9] = Ipv4HeaderView::kProtocolIcmp;
  std::memcpy(at + 12, source, 4);
  std::memcpy(at + 16, destination, 4);
  // Sealed last, as the checksum at offset 10 covers the fields written above.
  SealChecksum({at, kIpv4HeaderSize}, 10);
}

void WriteIpv6Header(std::uint8_t* at, std::size_t payload, std::uint8_t hopLimit,
                     const void* source, const void* destination) {
  std::memset(at, 0, kIpv6HeaderSize);
  // Unlike the IPv4 total, this length leaves out the header itself.
  const auto length = static_cast<std::uint16_t>(std::min<std::size_t>(payload, 0xFFFF));
  at[0] = 0x60;
  at[4] = static_cast<std::uint8_t>(length >> 8);
  at[5] = static_cast<std::uint8_t>(length);
  at[6] = Ipv6HeaderView::kNextHeaderIcmp6;
  at[7] = hopLimit;
  std::memcpy(at + 8, source, 16);
  std::memcpy(at + 24, destination, 16);
}

}  // namespace batchping
