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
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/Checksum.h"

namespace batchping {

namespace EchoRequest {
constexpr std::size_t kAreaSize = 1024;
constexpr int kSize = 52;
constexpr std::size_t kHeaderSize = 20;
constexpr std::size_t kPayloadSize = 32;
constexpr std::uint8_t kPadByte = 0x45;  // 'E'
}  // namespace EchoRequest

// Writes the request into area (at least EchoRequest::kSize bytes) and
// returns its size. Only the first kSize bytes are touched.
int BuildEchoRequest(std::uint8_t* area, std::uint16_t identifier, std::uint16_t sequence,
                     std::uint32_t stamp, std::string_view text,
                     std::uint32_t stampCheck = 0);

// Echo data bytes of a request (after the 8-byte ICMP header): the window's
// 44 by default; at least the stamp and its check; at most what an answer
// may hold within kReplyAreaLimit (IP header and ICMP header included).
namespace EchoRequest {
constexpr int kDefaultDataSize = kSize - 8;
constexpr int kMinDataSize = 8;
constexpr int kMaxDataSize = 1024 - 20 - 8;
}  // namespace EchoRequest

// The sweep's request with dataSize bytes of echo data: the request
// BuildEchoRequest writes without text, cut short or padded further with
// 'E' (0x45). area holds at least 8 + dataSize bytes; returns that size.
int BuildSizedEchoRequest(std::uint8_t* area, std::uint16_t identifier,
                          std::uint16_t sequence, std::uint32_t stamp,
                          std::uint32_t stampCheck, int dataSize);

// Replaces the identifier of a built request and seals it again: the request
// as an ICMP datagram socket sends it, with the kernel's identifier.
void SetEchoIdentifier(std::uint8_t* area, int size, std::uint16_t identifier);

}  // namespace batchping
