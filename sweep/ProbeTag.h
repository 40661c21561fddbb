// The identifier and sequence of a sweep's requests: a keyed permutation of
// the address's place in the list, so that one socket can have many
// requests in flight (more than the 65,536 sequence numbers) and every
// answer still names exactly one of them.
//
//   place in the list (index)
//          |
//          v   low 24 bits            8 zero bits: redundancy
//   +------------------------------+----------+
//   |          index mod 2^24      | 00000000 |   31..8 | 7..0
//   +------------------------------+----------+
//          |  4-round Feistel network over two 16-bit halves,
//          v  round keys drawn at random for each sweep
//   +-------------------+-------------------+
//   | identifier (hi 16)| sequence (lo 16)  |   the 32-bit tag
//   +-------------------+-------------------+
//
// An answer's tag (its own identifier and sequence, or those of the request
// it quotes) is run backwards; unless the 8 low bits come out zero it names
// no request of ours and is dropped. Someone who does not know the keys
// guesses a valid tag once in 256 tries, and then still has to name a
// request in flight, from its destination, echoing its data. The sweep
// keeps fewer than 2^24 addresses between its oldest undelivered one and
// the newest sent, so index mod 2^24 names one of them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace batchping {

class ProbeTag {
 public:
  static constexpr std::uint32_t kIndexBits = 24;
  static constexpr std::uint32_t kIndexSpan = 1u << kIndexBits;

  explicit ProbeTag(const std::array<std::uint32_t, 4>& roundKeys) : keys_(roundKeys) {}
  // Keys from the system's random source (getrandom).
  static ProbeTag Random();

  // The tag of an index; only its low 24 bits are used.
  std::uint32_t Encode(std::uint32_t index) const;
  // The index mod 2^24 a tag was made from; nullopt for a tag that is none
  // of ours.
  std::optional<std::uint32_t> Decode(std::uint32_t tag) const;

  static std::uint16_t Identifier(std::uint32_t tag) {
    return static_cast<std::uint16_t>(tag >> 16);
  }
  static std::uint16_t Sequence(std::uint32_t tag) {
    return static_cast<std::uint16_t>(tag & 0xFFFF);
  }
  static std::uint32_t FromFields(std::uint16_t identifier, std::uint16_t sequence) {
    return static_cast<std::uint32_t>(identifier) << 16 | sequence;
  }

 private:
  std::array<std::uint32_t, 4> keys_;
};

}  // namespace batchping
