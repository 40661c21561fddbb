#include "platform/Checksum.h"

namespace batchping {

namespace {

// The 32-bit sum of 16-bit words read low byte first; an odd last byte is
// the low byte of a word whose high byte is zero.
std::uint64_t AddWords(std::uint64_t sum, const std::uint8_t* bytes, std::size_t size) {
  for (std::size_t k = 0; k + 1 < size; k += 2) {
    sum += static_cast<std::uint32_t>(bytes[k] | (bytes[k + 1] << 8));
  }
  if (size % 2 != 0) sum += bytes[size - 1];
  return sum;
}

std::uint16_t Fold(std::uint64_t sum) {
  while (sum >> 16) sum = (sum >> 16) + (sum & 0xFFFF);
  return static_cast<std::uint16_t>(~sum);
}

}  // namespace

std::uint16_t OnesComplementChecksum(const std::uint8_t* bytes, std::size_t size) {
  return Fold(AddWords(0, bytes, size));
}

std::uint16_t Icmp6Checksum(const IpAddress::V6Bytes& source, const IpAddress::V6Bytes& destination,
                            std::span<const std::uint8_t> message) {
  const auto length = static_cast<std::uint32_t>(message.size());
  // Length and next header in network order: bytes 0..3 the length, 7 the 58.
  const std::uint8_t tail[8] = {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                                static_cast<std::uint8_t>(length >> 8),  static_cast<std::uint8_t>(length),
                                0, 0, 0, 58};
  std::uint64_t sum = AddWords(0, source.data(), source.size());
  sum = AddWords(sum, destination.data(), destination.size());
  sum = AddWords(sum, tail, sizeof tail);
  return Fold(AddWords(sum, message.data(), message.size()));
}

void SealIcmp6Checksum(const IpAddress::V6Bytes& source, const IpAddress::V6Bytes& destination,
                       std::span<std::uint8_t> message) {
  message[2] = message[3] = 0;
  const std::uint16_t sum = Icmp6Checksum(source, destination, message);
  message[2] = static_cast<std::uint8_t>(sum);
  message[3] = static_cast<std::uint8_t>(sum >> 8);
}

void SealChecksum(std::span<std::uint8_t> bytes, std::size_t at) {
  bytes[at] = bytes[at + 1] = 0;
  const std::uint16_t sum = OnesComplementChecksum(bytes.data(), bytes.size());
  bytes[at] = static_cast<std::uint8_t>(sum);
  bytes[at + 1] = static_cast<std::uint8_t>(sum >> 8);
}

}  // namespace batchping
