// The outcome of one echo exchange.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace batchping {

enum TReplyOutcome : std::uint8_t {
  roEcho = 0,
  // A send that failed, an echo reply too long to take or another ICMP
  // type quoting the request: the sweep reports it; the echo client raises
  // the matching exception instead.
  roError = 1,
  roTimedOut = 2,
  roUnreachable = 3,
  roTtlExpired = 4,
  // No outcome a ping gives: a result line that names none (written as
  // "other").
  roOther = 5,
};

// ReceivedBytes counts the matching datagram with its IP header. An ICMP
// datagram socket delivers no IP header: there it is the ICMP message's
// length plus 20, the length of the IPv4 header the raw socket would have
// delivered with it (the header rebuilt in front of it carries no options).
struct TReplyStatus {
  std::int32_t ReceivedBytes = 0;  // matching datagram, IP header included
  std::string SourceAddress;       // dotted quad or IPv6 text; "0.0.0.0" ("::") for a time-out
  std::uint8_t IcmpType = 0;
  std::uint16_t Sequence = 0;
  std::uint32_t RoundTripMs = 0;  // from just before the send to the end of the wait
  std::uint8_t Ttl = 0;
  TReplyOutcome Outcome = roEcho;
};

class TIdComponent;
using TOnReplyEvent =
    std::function<void(TIdComponent& ASender, const TReplyStatus& AReplyStatus)>;

}  // namespace batchping
