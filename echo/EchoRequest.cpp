/*
 * Builds ICMP echo requests for IPv4 and IPv6 in a caller's buffer, writing the identifier,
 * sequence, stamp and stamp check low byte first whatever the host's byte order. A request can be
 * built whole, with text or at a chosen data size, or copied from a template laid out once with
 * those fields zero. The template keeps the partial checksum of its constant bytes, so each later
 * write adds only the changing words instead of summing the whole packet.
 */
#include "echo/EchoRequest.h"

#include <cstring>

#include "platform/IcmpWire.h"

namespace batchping {

namespace {

void PutLittleEndian16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

// Lowest byte first: 0x11223344 is stored as 44 33 22 11.
void PutLittleEndian32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Seals an ICMP request; an ICMPv6 one (type 128) keeps its checksum zero
// for the kernel to compute.
void Seal(std::uint8_t* area, std::size_t size) {
  if (area[0] == Icmp6HeaderView::kEchoRequest) {
    area[2] = area[3] = 0;
    return;
  }
  SealChecksum({area, size}, 2);
}

}  // namespace

int BuildEchoRequest(std::uint8_t* area, std::uint16_t identifier, std::uint16_t sequence,
                     std::uint32_t stamp, std::string_view text, std::uint32_t stampCheck,
                     IpFamily family) {
  using namespace EchoRequest;
  std::memset(area, 0, kSize);
  area[0] = family == IpFamily::V6 ? Icmp6HeaderView::kEchoRequest
                                   : IcmpHeaderView::kEchoRequest;
  area[1] = 0;
  PutLittleEndian16(area + 4, identifier);
  PutLittleEndian16(area + 6, sequence);
  PutLittleEndian32(area + 8, stamp);
  PutLittleEndian32(area + 12, stampCheck);

  // Longer text is cut to the payload; shorter text is followed by pad bytes, so the request is
  // kSize bytes either way.
  const std::size_t taken = text.size() < kPayloadSize ? text.size() : kPayloadSize;
  // An empty view may have no data pointer at all; memcpy must not see it.
  if (taken != 0) std::memcpy(area + kHeaderSize, text.data(), taken);
  std::memset(area + kHeaderSize + taken, kPadByte, kPayloadSize - taken);

  Seal(area, kSize);
  return kSize;
}

int BuildSizedEchoRequest(std::uint8_t* area, std::uint16_t identifier,
                          std::uint16_t sequence, std::uint32_t stamp,
                          std::uint32_t stampCheck, int dataSize, IpFamily family) {
  using namespace EchoRequest;
  const int size = 8 + dataSize;
  if (size >= kSize) {
    BuildEchoRequest(area, identifier, sequence, stamp, {}, stampCheck, family);
    if (size == kSize) return size;
    std::memset(area + kSize, kPadByte, static_cast<std::size_t>(size - kSize));
  } else {
    // Built aside because the full request is longer than the size asked for, and area need only
    // hold that size.
    std::uint8_t full[kSize];
    BuildEchoRequest(full, identifier, sequence, stamp, {}, stampCheck, family);
    std::memcpy(area, full, static_cast<std::size_t>(size));
  }
  // The seal made inside BuildEchoRequest covered kSize bytes, so the changed length needs its
  // own.
  Seal(area, static_cast<std::size_t>(size));
  return size;
}

EchoRequestTemplate::EchoRequestTemplate(int dataSize, IpFamily family)
    : size_(BuildSizedEchoRequest(bytes_.data(), 0, 0, 0, 0, dataSize, family)),
      sealed_(family == IpFamily::V4) {
  // What the checksum left to fold in: the sum of every other word.
  const std::uint16_t checksum = static_cast<std::uint16_t>(bytes_[2] | bytes_[3] << 8);
  // The checksum is the complement of the folded sum, so complementing it again gives that sum
  // back.
  sum_ = static_cast<std::uint16_t>(~checksum);
}

void EchoRequestTemplate::Write(std::uint8_t* area, std::uint16_t identifier,
                                std::uint16_t sequence, std::uint32_t stamp,
                                std::uint32_t stampCheck) const {
  std::memcpy(area, bytes_.data(), static_cast<std::size_t>(size_));
  PutLittleEndian16(area + 4, identifier);
  PutLittleEndian16(area + 6, sequence);
  PutLittleEndian32(area + 8, stamp);
  PutLittleEndian32(area + 12, stampCheck);
  if (!sealed_) return;
  // The fields are words read low byte first, as the checksum reads them.
  std::uint32_t sum = sum_ + identifier + sequence + (stamp & 0xFFFF) + (stamp >> 16) +
                      (stampCheck & 0xFFFF) + (stampCheck >> 16);
  // One fold can carry again: 0x1FFFF becomes 0x10000, and the second fold makes it 1.
  sum = (sum & 0xFFFF) + (sum >> 16);
  sum = (sum & 0xFFFF) + (sum >> 16);
  const auto checksum = static_cast<std::uint16_t>(~sum);
  PutLittleEndian16(area + 2, checksum);
}

// size must be the whole request's length, since the IPv4 checksum is computed over that many
// bytes.
void SetEchoIdentifier(std::uint8_t* area, int size, std::uint16_t identifier) {
  PutLittleEndian16(area + 4, identifier);
  Seal(area, static_cast<std::size_t>(size));
}

}  // namespace batchping
