#include "sweep/ProbeTag.h"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cstddef>

namespace batchping {
namespace {

// Round function: a 32-bit mix of one half and the round key, cut to 16
// bits (the finaliser of MurmurHash3).
std::uint16_t Round(std::uint16_t half, std::uint32_t key) {
  std::uint32_t v = (static_cast<std::uint32_t>(half) << 16 | half) ^ key;
  v ^= v >> 16;
  v *= 0x85EBCA6Bu;
  v ^= v >> 13;
  v *= 0xC2B2AE35u;
  v ^= v >> 16;
  return static_cast<std::uint16_t>(v);
}

}  // namespace

ProbeTag ProbeTag::Random() {
  std::array<std::uint32_t, 4> keys{};
  auto* bytes = reinterpret_cast<unsigned char*>(keys.data());
  std::size_t filled = 0;
  while (filled < sizeof keys) {
    const ssize_t n = ::getrandom(bytes + filled, sizeof keys - filled, 0);
    if (n > 0) {
      filled += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      break;
    }
  }
  if (filled < sizeof keys) {
    // No random source: the clock still differs from sweep to sweep.
    const auto now = static_cast<std::uint64_t>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    for (std::size_t i = 0; i < keys.size(); ++i) {
      keys[i] ^= static_cast<std::uint32_t>(now >> (8 * i)) * 0x9E3779B9u;
    }
  }
  return ProbeTag(keys);
}

std::uint32_t ProbeTag::Encode(std::uint32_t index) const {
  const std::uint32_t block = (index & (kIndexSpan - 1)) << 8;
  auto left = static_cast<std::uint16_t>(block >> 16);
  auto right = static_cast<std::uint16_t>(block);
  for (const std::uint32_t key : keys_) {
    const auto next = static_cast<std::uint16_t>(left ^ Round(right, key));
    left = right;
    right = next;
  }
  return static_cast<std::uint32_t>(left) << 16 | right;
}

std::optional<std::uint32_t> ProbeTag::Decode(std::uint32_t tag) const {
  auto left = static_cast<std::uint16_t>(tag >> 16);
  auto right = static_cast<std::uint16_t>(tag);
  for (auto key = keys_.rbegin(); key != keys_.rend(); ++key) {
    const auto previous = static_cast<std::uint16_t>(right ^ Round(left, *key));
    right = left;
    left = previous;
  }
  const std::uint32_t block = static_cast<std::uint32_t>(left) << 16 | right;
  if ((block & 0xFF) != 0) return std::nullopt;
  return block >> 8;
}

}  // namespace batchping
