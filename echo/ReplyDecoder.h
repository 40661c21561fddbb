// Decoding of one received datagram (IP header first) against the request
// under way, identified by its identifier and sequence number.
#pragma once

#include <cstdint>
#include <span>

#include "echo/ReplyStatus.h"

// Returns true and fills status when the datagram answers the request: an
// echo (type 0 or 8) carrying its identifier and sequence, or a
// destination-unreachable (3) or time-exceeded (11) message quoting it.
// Returns false for anything else, which the caller drops. Raises
// EIdIcmpException "Not enough bytes received" for a datagram shorter than
// its IP header plus 8 bytes, and "Non-echo type response received" for a
// message of another type that quotes the request. Never reads past the end
// of datagram.
bool DecodeDatagram(std::span<const std::uint8_t> datagram, std::uint16_t identifier,
                    std::uint16_t sequence, TReplyStatus& status);

// The status of an exchange whose wait ended without a matching datagram.
void FillTimedOut(TReplyStatus& status, std::uint16_t sequence);
