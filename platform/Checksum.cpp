#include "platform/Checksum.h"

namespace batchping {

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

void SealChecksum(std::span<std::uint8_t> bytes, std::size_t at) {
  bytes[at] = bytes[at + 1] = 0;
  const std::uint16_t sum = OnesComplementChecksum(bytes.data(), bytes.size());
  bytes[at] = static_cast<std::uint8_t>(sum);
  bytes[at + 1] = static_cast<std::uint8_t>(sum >> 8);
}

}  // namespace batchping
