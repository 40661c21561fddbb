#include "echo/EchoRequest.h"

#include <cstring>

#include "platform/IcmpWire.h"

namespace batchping {

namespace {

void PutLittleEndian16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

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
    std::uint8_t full[kSize];
    BuildEchoRequest(full, identifier, sequence, stamp, {}, stampCheck, family);
    std::memcpy(area, full, static_cast<std::size_t>(size));
  }
  Seal(area, static_cast<std::size_t>(size));
  return size;
}

void SetEchoIdentifier(std::uint8_t* area, int size, std::uint16_t identifier) {
  PutLittleEndian16(area + 4, identifier);
  Seal(area, static_cast<std::size_t>(size));
}

}  // namespace batchping
