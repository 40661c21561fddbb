// The IP headers rebuilt in front of ICMP messages that a system hands over
// without one, so that every message is read as the datagram it was on the
// wire (platform/IcmpEndpoint.h). Addresses are given as their bytes in
// network order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace batchping {

inline constexpr std::size_t kIpv4HeaderSize = 20;
inline constexpr std::size_t kIpv6HeaderSize = 40;

// IPv4: version 4, 5 words, the total length (total bytes, header
// included), the TTL, protocol 1 (ICMP), the addresses (4 bytes each) and
// the header's checksum; everything else zero.
void WriteIpv4Header(std::uint8_t* at, std::size_t total, std::uint8_t ttl,
                     const void* source, const void* destination);

// IPv6: version 6, traffic class and flow label 0, the payload length
// (payload bytes of ICMPv6), next header 58, the hop limit and the
// addresses (16 bytes each).
void WriteIpv6Header(std::uint8_t* at, std::size_t payload, std::uint8_t hopLimit,
                     const void* source, const void* destination);

}  // namespace batchping
