// The Internet checksum (RFC 1071) of ICMP messages, IPv4 headers and
// ICMPv6 messages (over the IPv6 pseudo-header, RFC 8200 8.1): what builds
// them seals them with it, and what reads them checks it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/IpAddress.h"

namespace batchping {

// RFC 1071 checksum over size bytes, 16-bit words read in memory order
// (low byte first). Stored low byte first, it is the right checksum on the
// wire whatever the host's order, since a ones' complement sum commutes
// with swapping bytes. Over bytes that carry a right checksum it is 0.
std::uint16_t OnesComplementChecksum(const std::uint8_t* bytes, std::size_t size);

// Writes the checksum of bytes into its 2-byte field at offset at, computed
// with that field zero.
void SealChecksum(std::span<std::uint8_t> bytes, std::size_t at);

// The checksum of an ICMPv6 message from source to destination: over the
// pseudo-header (both addresses, the message's length, next header 58) and
// the message, in the order OnesComplementChecksum gives. 0 over a message
// that carries a right checksum.
std::uint16_t Icmp6Checksum(const IpAddress::V6Bytes& source, const IpAddress::V6Bytes& destination,
                            std::span<const std::uint8_t> message);

// Writes the checksum of an ICMPv6 message into its field (bytes 2..3).
void SealIcmp6Checksum(const IpAddress::V6Bytes& source, const IpAddress::V6Bytes& destination,
                       std::span<std::uint8_t> message);

}  // namespace batchping
