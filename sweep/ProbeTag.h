// The identifier and sequence of a sweep's requests: a keyed permutation of
// the address's place in the list, so that one socket can have many
// requests in flight and every answer still names exactly one of them.
//
// Raw sockets: the request's identifier is ours to choose.
//
//          place in the list (index)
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
//
// Datagram sockets: the kernel writes the socket's own identifier into
// every request, and delivers only answers that carry it. The sequence
// alone names the request:
//
//   index mod 2^16 --4-round Feistel network over two 8-bit halves,
//                    the same round keys--> sequence
//   identifier = the socket's (fixed)
//
// Every sequence names some index, so there is no redundancy to check: an
// answer with the fixed identifier is credited only when it comes from (or,
// for an error, quotes a request to) the address of the request it names,
// and an echo reply only when it returns that request's data, send stamp
// included. A stale or forged sequence names another request, whose
// destination or stamp does not fit. The sweep keeps at most 2^16 addresses
// between its oldest undelivered one and the newest sent (its window is cut
// to that), so index mod 2^16 names one of them; a longer list wraps the
// sequences as the window moves on.
// Stamps: a request to an address may be sent again (a retry), under the
// same tag, and an echo reply must name the very request it answers, so
// that its round trip is measured from a send that happened. Every request
// carries its send stamp and, in the word after it, a keyed check of
// (tag, destination, stamp):
//
//   8               12              16
//   +---------------+---------------+
//   | stamp (ms)    | StampCheck    |   the request's bytes 8..15
//   +---------------+---------------+
//
// An answer whose stamp comes with the right check, and lies between the
// address's first and last send, returns the stamp of a request the sweep
// built for that address: which one need not be kept, only the first and
// last stamps are. Moving the stamp without the keys breaks the check.
//
// The destination enters the check as 32-bit words of its bytes in network
// order, each read low byte first: one for IPv4, four for IPv6, each folded
// in by a round of its own. Tags and stamps are the same in both families.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/IpAddress.h"
#include "platform/SocketFilter.h"

namespace batchping {

class ProbeTag {
 public:
  static constexpr std::uint32_t kIndexBits = 24;
  static constexpr std::uint32_t kIndexSpan = 1u << kIndexBits;
  static constexpr std::uint32_t kFixedIdentifierSpan = 1u << 16;

  // Tags whose identifier and sequence both come from the index.
  explicit ProbeTag(const std::array<std::uint32_t, 4>& roundKeys) : keys_(roundKeys) {}
  // Tags that all carry fixedIdentifier; the sequence comes from the index.
  ProbeTag(const std::array<std::uint32_t, 4>& roundKeys, std::uint16_t fixedIdentifier)
      : keys_(roundKeys), fixedIdentifier_(fixedIdentifier) {}
  // Keys from the system's random source (getrandom).
  static ProbeTag Random(std::optional<std::uint16_t> fixedIdentifier = std::nullopt);
  // Tags with the same keys for another socket: its fixed identifier, or
  // none.
  ProbeTag WithIdentifier(std::optional<std::uint16_t> fixedIdentifier) const {
    ProbeTag other = *this;
    other.fixedIdentifier_ = fixedIdentifier;
    return other;
  }

  // How many indices apart two requests must be to share a tag: 2^24, or
  // 2^16 with a fixed identifier.
  std::uint32_t IndexSpan() const {
    return fixedIdentifier_ ? kFixedIdentifierSpan : kIndexSpan;
  }
  // The tag of an index; only its index mod IndexSpan() is used.
  std::uint32_t Encode(std::uint32_t index) const;
  // The index mod IndexSpan() a tag was made from; nullopt for a tag that is
  // none of ours.
  std::optional<std::uint32_t> Decode(std::uint32_t tag) const;

  // A classic socket filter for a raw IPv4 socket (IP header first) that
  // drops the echo replies whose tag Decode would refuse, before they are
  // queued: another sweep's, or another sender thread's (each has keys of
  // its own). Every other message passes, for the type filter and the
  // decoder to judge. Empty for tags with a fixed identifier.
  std::vector<SocketFilterInstruction> ReplyFilter() const;

  // The check word of a request with this tag and stamp sent to
  // destination.
  std::uint32_t StampCheck(std::uint32_t tag, const IpAddress& destination,
                           std::uint32_t stamp) const;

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
  std::optional<std::uint16_t> fixedIdentifier_;
};

}  // namespace batchping
