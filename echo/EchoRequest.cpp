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
                     std::uint32_t stamp, std::string_view text) {
  using namespace EchoRequest;
  std::memset(area, 0, kSize);
  area[0] = 8;
  area[1] = 0;
  PutLittleEndian16(area + 4, identifier);
  PutLittleEndian16(area + 6, sequence);
  PutLittleEndian32(area + 8, stamp);

  const std::size_t taken = text.size() < kPayloadSize ? text.size() : kPayloadSize;
  // An empty view may have no data pointer at all; memcpy must not see it.
  if (taken != 0) std::memcpy(area + kHeaderSize, text.data(), taken);
  std::memset(area + kHeaderSize + taken, kPadByte, kPayloadSize - taken);

  PutLittleEndian16(area + 2, OnesComplementChecksum(area, kSize));
  return kSize;
}

void SetEchoIdentifier(std::uint8_t* area, int size, std::uint16_t identifier) {
  const auto n = static_cast<std::size_t>(size);
  PutLittleEndian16(area + 4, identifier);
  PutLittleEndian16(area + 2, 0);
  PutLittleEndian16(area + 2, OnesComplementChecksum(area, n));
}

std::uint16_t OnesComplementChecksum(const std::uint8_t* bytes, std::size_t size) {
  std::uint32_t sum = 0;
  for (std::size_t k = 0; k + 1 < size; k += 2) {
    sum += static_cast<std::uint32_t>(bytes[k] | (bytes[k + 1] << 8));
  }
  if (size % 2 != 0) sum += bytes[size - 1];
  sum = (sum >> 16) + (sum & 0xFFFF);
  sum += sum >> 16;
  return static_cast<std::uint16_t>(~sum);
}

}  // namespace batchping
