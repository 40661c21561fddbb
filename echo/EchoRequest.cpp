#include "echo/EchoRequest.h"

#include <cstring>

namespace batchping {

namespace {

void PutLittleEndian16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

void PutLittleEndian32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

int BuildEchoRequest(std::uint8_t* area, std::uint16_t identifier, std::uint16_t sequence,
                     std::uint32_t stamp, std::string_view text,
                     std::uint32_t stampCheck) {
  using namespace EchoRequest;
  std::memset(area, 0, kSize);
  area[0] = 8;
  area[1] = 0;
  PutLittleEndian16(area + 4, identifier);
  PutLittleEndian16(area + 6, sequence);
  PutLittleEndian32(area + 8, stamp);
  PutLittleEndian32(area + 12, stampCheck);

  const std::size_t taken = text.size() < kPayloadSize ? text.size() : kPayloadSize;
  // An empty view may have no data pointer at all; memcpy must not see it.
  if (taken != 0) std::memcpy(area + kHeaderSize, text.data(), taken);
  std::memset(area + kHeaderSize + taken, kPadByte, kPayloadSize - taken);

  SealChecksum({area, static_cast<std::size_t>(kSize)}, 2);
  return kSize;
}

int BuildSizedEchoRequest(std::uint8_t* area, std::uint16_t identifier,
                          std::uint16_t sequence, std::uint32_t stamp,
                          std::uint32_t stampCheck, int dataSize) {
  using namespace EchoRequest;
  const int size = 8 + dataSize;
  if (size >= kSize) {
    BuildEchoRequest(area, identifier, sequence, stamp, {}, stampCheck);
    if (size == kSize) return size;
    std::memset(area + kSize, kPadByte, static_cast<std::size_t>(size - kSize));
  } else {
    std::uint8_t full[kSize];
    BuildEchoRequest(full, identifier, sequence, stamp, {}, stampCheck);
    std::memcpy(area, full, static_cast<std::size_t>(size));
  }
  area[2] = area[3] = 0;
  SealChecksum({area, static_cast<std::size_t>(size)}, 2);
  return size;
}

void SetEchoIdentifier(std::uint8_t* area, int size, std::uint16_t identifier) {
  const auto n = static_cast<std::size_t>(size);
  PutLittleEndian16(area + 4, identifier);
  SealChecksum({area, n}, 2);
}

}  // namespace batchping
