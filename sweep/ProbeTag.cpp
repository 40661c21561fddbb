/*
 * Turns a probe's index into a 32-bit tag and back with a keyed Feistel network, so a reply leads
 * to its probe without a lookup table. Encode applies the keys in order and Decode in reverse;
 * ReplyFilter writes the same decoding as a socket filter program. All three must agree on the
 * mix, the key order and the layout of the halves, or replies to the sweep's own probes are lost.
 * A fixed identifier leaves only the 16 sequence bits to carry the index, so that form uses 8-bit
 * halves.
 */
#include "sweep/ProbeTag.h"

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <span>

#include "platform/System.h"

namespace batchping {
namespace {

// A 32-bit mix (the finaliser of MurmurHash3).
std::uint32_t Mix(std::uint32_t v) {
  v ^= v >> 16;
  v *= 0x85EBCA6Bu;
  v ^= v >> 13;
  v *= 0xC2B2AE35u;
  v ^= v >> 16;
  return v;
}

// Round functions: one half spread over 32 bits, mixed with the round key
// and cut to the half's width.
std::uint16_t Round(std::uint16_t half, std::uint32_t key) {
  // The result is only XORed into the other half, so it need not be reversible, just repeatable
  // from the same half and key.
  return static_cast<std::uint16_t>(
      Mix((static_cast<std::uint32_t>(half) << 16 | half) ^ key));
}

std::uint8_t Round8(std::uint8_t half, std::uint32_t key) {
  // The multiplication copies the byte into all four: 0xAB becomes 0xABABABAB before the key is
  // mixed in.
  return static_cast<std::uint8_t>(Mix(half * 0x01010101u ^ key));
}

}  // namespace

ProbeTag ProbeTag::Random(std::optional<std::uint16_t> fixedIdentifier) {
  std::array<std::uint32_t, 4> keys{};
  if (!FillRandom({reinterpret_cast<std::uint8_t*>(keys.data()), sizeof keys})) {
    // No random source: the clock still differs from sweep to sweep.
    const auto now = static_cast<std::uint64_t>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    for (std::size_t i = 0; i < keys.size(); ++i) {
      keys[i] ^= static_cast<std::uint32_t>(now >> (8 * i)) * 0x9E3779B9u;
    }
  }
  if (fixedIdentifier) return ProbeTag(keys, *fixedIdentifier);
  return ProbeTag(keys);
}

std::uint32_t ProbeTag::Encode(std::uint32_t index) const {
  if (fixedIdentifier_) {
    // Only the low 16 bits of the index survive: 65541 gets the same tag as 5.
    auto left = static_cast<std::uint8_t>(index >> 8);
    auto right = static_cast<std::uint8_t>(index);
    for (const std::uint32_t key : keys_) {
      const auto next = static_cast<std::uint8_t>(left ^ Round8(right, key));
      left = right;
      right = next;
    }
    return FromFields(*fixedIdentifier_, static_cast<std::uint16_t>(left << 8 | right));
  }
  // The low 8 bits stay zero as the redundancy Decode checks. Index 5 becomes block 0x500, so left
  // starts as 0 and right as 0x0500.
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

std::vector<SocketFilterInstruction> ProbeTag::ReplyFilter() const {
  // Any sequence is a possible index in this form, so there is no redundancy to test and the
  // program is empty.
  if (fixedIdentifier_) return {};
  using namespace SocketFilterCode;
  // Scratch words: the four bytes of identifier and sequence as sent (low
  // byte first), then the Feistel network's left and right halves.
  constexpr std::uint32_t kLeft = 4, kRight = 5;
  // Loads through X count from the ICMP header, so packets must begin with their IPv4 header,
  // options included in the length.
  std::vector<SocketFilterInstruction> program = {
      FilterStatement(kLdx | kByte | kMsh, 0),  // X := IP header length
      FilterStatement(kLd | kByte | kInd, 0),   // the ICMP type
      FilterJump(kJmp | kJeq | kConstant, 0, 0, 0),  // not an echo reply: pass (set below)
  };
  const std::size_t typeJump = program.size() - 1;
  for (std::uint32_t at = 0; at < 4; ++at) {
    program.push_back(FilterStatement(kLd | kByte | kInd, 4 + at));
    program.push_back(FilterStatement(kSt, at));
  }
  // Joins two stored bytes into one half, low byte first: 0x34 and 0x12 give 0x1234.
  for (const std::uint32_t half : {kLeft, kRight}) {
    const std::uint32_t low = half == kLeft ? 0 : 2;
    program.insert(program.end(), {FilterStatement(kLd | kMem, low + 1),
                                   FilterStatement(kAlu | kLsh | kConstant, 8),
                                   FilterStatement(kMisc | kTax),
                                   FilterStatement(kLd | kMem, low),
                                   FilterStatement(kAlu | kOr | kIndex),
                                   FilterStatement(kSt, half)});
  }
  // Decode's rounds: previous = right ^ Round(left, key), right = left.
  const auto shiftXor = [&program](std::uint32_t bits) {  // A ^= A >> bits
    // The filter machine cannot shift and XOR in one step, so X keeps the unshifted value. This
    // overwrites X.
    program.insert(program.end(), {FilterStatement(kMisc | kTax),
                                   FilterStatement(kAlu | kRsh | kConstant, bits),
                                   FilterStatement(kAlu | kXor | kIndex)});
  };
  for (auto key = keys_.rbegin(); key != keys_.rend(); ++key) {
    // Builds Round's input from the left half and XORs the key in. The shifts and multipliers that
    // follow must match Mix exactly.
    program.insert(program.end(), {FilterStatement(kLd | kMem, kLeft),
                                   FilterStatement(kAlu | kLsh | kConstant, 16),
                                   FilterStatement(kMisc | kTax),
                                   FilterStatement(kLd | kMem, kLeft),
                                   FilterStatement(kAlu | kOr | kIndex),
                                   FilterStatement(kAlu | kXor | kConstant, *key)});
    shiftXor(16);
    program.push_back(FilterStatement(kAlu | kMul | kConstant, 0x85EBCA6Bu));
    shiftXor(13);
    program.push_back(FilterStatement(kAlu | kMul | kConstant, 0xC2B2AE35u));
    shiftXor(16);
    // X carries the new left half while the old one moves to the right; storing it first would
    // lose the value still needed.
    program.insert(program.end(), {FilterStatement(kAlu | kAnd | kConstant, 0xFFFF),
                                   FilterStatement(kMisc | kTax),
                                   FilterStatement(kLd | kMem, kRight),
                                   FilterStatement(kAlu | kXor | kIndex),
                                   FilterStatement(kMisc | kTax),
                                   FilterStatement(kLd | kMem, kLeft),
                                   FilterStatement(kSt, kRight),
                                   FilterStatement(kMisc | kTxa),
                                   FilterStatement(kSt, kLeft)});
  }
  // The redundancy: the low 8 bits of the block (of the right half) zero.
  program.insert(program.end(), {FilterStatement(kLd | kMem, kRight),
                                 FilterStatement(kAlu | kAnd | kConstant, 0xFF),
                                 FilterJump(kJmp | kJeq | kConstant, 0, 0, 1),
                                 FilterStatement(kRet | kConstant, kAccept),
                                 FilterStatement(kRet | kConstant, kDrop)});
  // A jump counts from the instruction after it, and the accept is second to last. Four keys make
  // 132 instructions, so jf is 130 - 3 = 127. The field holds at most 255, which limits how many
  // rounds can be added.
  program[typeJump].jf = static_cast<std::uint8_t>(program.size() - 2 - (typeJump + 1));
  return program;
}

std::uint32_t ProbeTag::StampCheck(std::uint32_t tag, const IpAddress& destination,
                                   std::uint32_t stamp) const {
  // Chained rounds of the tags' mix, each folding in one input and one of
  // the sweep's keys.
  std::uint32_t v = Mix(tag ^ keys_[3]);
  const std::span<const std::uint8_t> bytes = destination.Bytes();
  // Takes four bytes a step, so the address length must be a multiple of 4: one step for IPv4,
  // four for IPv6. Building the word from bytes gives the same check on either byte order.
  for (std::size_t at = 0; at < bytes.size(); at += 4) {
    const std::uint32_t word = bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                               static_cast<std::uint32_t>(bytes[at + 3]) << 24;
    v = Mix(v ^ word ^ keys_[1]);
  }
  v = Mix(v ^ stamp ^ keys_[2]);
  return Mix(v ^ keys_[0]);
}

std::optional<std::uint32_t> ProbeTag::Decode(std::uint32_t tag) const {
  if (fixedIdentifier_) {
    if (Identifier(tag) != *fixedIdentifier_) return std::nullopt;
    auto left = static_cast<std::uint8_t>(tag >> 8);
    auto right = static_cast<std::uint8_t>(tag);
    for (auto key = keys_.rbegin(); key != keys_.rend(); ++key) {
      // Undoes one round of Encode: its left became this right XORed with the mix of this left,
      // which was its right.
      const auto previous = static_cast<std::uint8_t>(right ^ Round8(left, *key));
      right = left;
      left = previous;
    }
    return static_cast<std::uint32_t>(left) << 8 | right;
  }
  auto left = static_cast<std::uint16_t>(tag >> 16);
  auto right = static_cast<std::uint16_t>(tag);
  for (auto key = keys_.rbegin(); key != keys_.rend(); ++key) {
    const auto previous = static_cast<std::uint16_t>(right ^ Round(left, *key));
    right = left;
    left = previous;
  }
  const std::uint32_t block = static_cast<std::uint32_t>(left) << 16 | right;
  // The network is a permutation, so exactly one in 256 of all tags passes. The filter makes the
  // same test, but this one also covers replies read without it.
  if ((block & 0xFF) != 0) return std::nullopt;
  return block >> 8;
}

}  // namespace batchping
