// The echo request this client and the sweep send.
//
// Layout (52 bytes); identifier, sequence and stamp are written in host
// (little-endian) order and read back the same way from the reply:
//
//   0       1       2               4               6               8
//  +-------+-------+---------------+---------------+---------------+
//  | type 8| code 0|   checksum    |  identifier   |   sequence    |
//  +-------+-------+---------------+---------------+---------------+
//   8                               12                              16
//  +-------------------------------+-------------------------------+
//  |  send stamp (ms tick count)   |  stamp check (0, or a sweep's)|
//  +-------------------------------+-------------------------------+
//   16                              20                              52
//  +-------------------------------+-------------------------------+
//  |               0               |  payload: the text's first 32 |
//  |                               |  bytes, then 'E' (0x45) pads  |
//  +-------------------------------+-------------------------------+
//
// The stamp check is 0 in the window's requests. A sweep writes there a
// keyed check of its stamp (sweep/ProbeTag.h), so that an answer proves
// which of its requests it answers.
//
// The ICMPv6 request has the same layout with type 128 and its checksum
// left zero: every ICMPv6 socket has the kernel compute it on send, over a
// pseudo-header whose source address the kernel picks by its routes at that
// moment (RFC 3542 3.1: raw ICMPv6 sockets always do, and ICMPv6 datagram
// sockets and Windows' stack do too). The builder does not know that source,
// and a value sealed over a guessed one would only be overwritten.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/Checksum.h"
#include "platform/IpAddress.h"

namespace batchping {

namespace EchoRequest {
constexpr std::size_t kAreaSize = 1024;
constexpr int kSize = 52;
constexpr std::size_t kHeaderSize = 20;
constexpr std::size_t kPayloadSize = 32;
constexpr std::uint8_t kPadByte = 0x45;  // 'E'
}  // namespace EchoRequest

// Writes the request of family into area (at least EchoRequest::kSize
// bytes) and returns its size. Only the first kSize bytes are touched.
int BuildEchoRequest(std::uint8_t* area, std::uint16_t identifier, std::uint16_t sequence,
                     std::uint32_t stamp, std::string_view text,
                     std::uint32_t stampCheck = 0, IpFamily family = IpFamily::V4);

// Echo data bytes of a request (after the 8-byte ICMP header): the window's
// 44 by default; at least the stamp and its check; at most what an answer
// may hold within kReplyAreaLimit (IP header and ICMP header included):
// less for IPv6, whose header is 40 bytes.
namespace EchoRequest {
constexpr int kDefaultDataSize = kSize - 8;
constexpr int kMinDataSize = 8;
constexpr int kMaxDataSize = 1024 - 20 - 8;
constexpr int kMaxDataSize6 = 1024 - 40 - 8;
}  // namespace EchoRequest

// The sweep's request with dataSize bytes of echo data: the request
// BuildEchoRequest writes without text, cut short or padded further with
// 'E' (0x45). area holds at least 8 + dataSize bytes; returns that size.
int BuildSizedEchoRequest(std::uint8_t* area, std::uint16_t identifier,
                          std::uint16_t sequence, std::uint32_t stamp,
                          std::uint32_t stampCheck, int dataSize,
                          IpFamily family = IpFamily::V4);

// BuildSizedEchoRequest for a stream of requests that differ only in
// identifier, sequence, stamp and check: the rest is laid down once, and
// each request is a copy with those fields written and the checksum
// adjusted by their words alone. The bytes are BuildSizedEchoRequest's.
class EchoRequestTemplate {
 public:
  EchoRequestTemplate(int dataSize, IpFamily family);
  int Size() const { return size_; }
  // Writes the request into area (at least Size() bytes).
  void Write(std::uint8_t* area, std::uint16_t identifier, std::uint16_t sequence,
             std::uint32_t stamp, std::uint32_t stampCheck) const;

 private:
  std::array<std::uint8_t, 8 + EchoRequest::kMaxDataSize> bytes_{};
  int size_ = 0;
  bool sealed_ = false;    // IPv4: the checksum is ours to write
  std::uint32_t sum_ = 0;  // the folded sum of the words with the fields zero
};

// Replaces the identifier of a built request and seals it again: the request
// as an ICMP datagram socket sends it, with the kernel's identifier. An
// ICMPv6 request keeps its zero checksum, the kernel's to write.
void SetEchoIdentifier(std::uint8_t* area, int size, std::uint16_t identifier);

}  // namespace batchping
