// The outcome of one probe to one address, as both ways of pinging give it
// (the echo client's exchange and the sweep) and as every output reads it:
// the window's result lines and export, the text, JSON Lines and CSV of
// batchping-cli. The echo client's TReplyStatus is made from it, in one
// place (ReplyStatusOf).
#pragma once

#include <cstdint>
#include <optional>

#include "echo/ReplyStatus.h"
#include "platform/IpAddress.h"

namespace batchping {

// The error code of an roError outcome when another ICMP type (source
// quench, parameter problem, ...) quoted the request: not a socket error;
// shown as "Non-echo type response received".
inline constexpr int kNonEchoTypeResponse = -1;

struct PingOutcome {
  // Place in everything sent, from 0: round after round, each in list order.
  std::uint64_t index = 0;
  std::uint32_t round = 0;  // the round (probe number), from 0
  IpAddress address;        // the address pinged
  TReplyOutcome outcome = roTimedOut;
  // Who answered, when known: the echo's source; the sender of an ICMP
  // error where the engine keeps it.
  std::optional<IpAddress> from;
  // Whole milliseconds from the send of the request answered to its answer
  // (a difference of millisecond ticks, as the window counts); for a
  // time-out or an error message, from the address's last send. 0 for a
  // send that failed.
  std::uint32_t roundTripMs = 0;
  // The same to the microsecond for a sweep's echo (microseconds set);
  // roundTripMs * 1000 otherwise.
  std::uint32_t roundTripUs = 0;
  // roError only: the socket error code of the failed send (10051, 10065,
  // 10013, ...), 10040 for an echo reply too long to take, or
  // kNonEchoTypeResponse; 0 when not known.
  int errorCode = 0;
  std::uint8_t icmpType = 0;  // the answer's type; 0 for time-outs and failed sends
  std::uint8_t requests = 0;  // requests sent (or tried) to the address
  std::uint8_t ttl = 0;       // the answer's time-to-live, when known
  std::uint16_t sequence = 0;
  std::int32_t receivedBytes = 0;
  // Whether roundTripMs was measured (not for a line listed without its
  // record) and roundTripUs to the microsecond.
  bool timed = true;
  bool microseconds = false;
  // Sent, but the run was stopped before its outcome was known (the
  // window's fast mode); written as the outcome "stopped".
  bool stopped = false;

  bool operator==(const PingOutcome&) const = default;
};

// The window's record of an outcome: the source address (the address that
// answered, "0.0.0.0" ("::" for IPv6) when none did), the round trip and
// the answer's fields.
inline TReplyStatus ReplyStatusOf(const PingOutcome& o) {
  TReplyStatus reply;
  reply.ReceivedBytes = o.receivedBytes;
  reply.SourceAddress = o.from                ? o.from->ToString()
                        : o.outcome == roEcho ? o.address.ToString()
                        : o.address.IsV6()    ? std::string("::")
                                              : std::string("0.0.0.0");
  reply.IcmpType = o.icmpType;
  reply.Sequence = o.sequence;
  reply.RoundTripMs = o.roundTripMs;
  reply.Ttl = o.ttl;
  reply.Outcome = o.outcome;
  return reply;
}

}  // namespace batchping
