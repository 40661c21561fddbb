// The Internet checksum (RFC 1071) of ICMP messages and IPv4 headers: what
// builds them seals them with it, and what reads them checks it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace batchping {

// RFC 1071 checksum over size bytes, 16-bit words read in memory order
// (low byte first). Stored low byte first, it is the right checksum on the
// wire whatever the host's order, since a ones' complement sum commutes
// with swapping bytes. Over bytes that carry a right checksum it is 0.
std::uint16_t OnesComplementChecksum(const std::uint8_t* bytes, std::size_t size);

// Writes the checksum of bytes into its 2-byte field at offset at, computed
// with that field zero.
void SealChecksum(std::span<std::uint8_t> bytes, std::size_t at);

}  // namespace batchping
