// Decoding of received datagrams (IP header first) and matching them
// against the echo request they may answer.
//
// Reading and judging are apart: ReadIcmpDatagram says what a datagram is,
// whoever it concerns; MatchProbe says whether it answers one request. The
// echo client and the sweep share both, so an answer is credited the same
// way everywhere.
//
// Both families are read from a datagram that starts with its IP header:
// IPv4's as a raw socket delivers it, IPv6's as the socket layer rebuilds it
// in front of the ICMPv6 message (platform/IcmpWire.h). Once read, a datagram
// says what its type means (IcmpKind), and the same rules judge both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "echo/PingOutcome.h"
#include "echo/ReplyStatus.h"
#include "platform/IdStack.h"
#include "platform/IpAddress.h"

namespace batchping {

// The largest datagram that still fits the client's reply area; an echo
// reply beyond it that answers the request is reported as too long.
inline constexpr std::size_t kReplyAreaLimit = 1024;

// One echo request as sent: what an answer must match.
struct EchoProbe {
  IpAddress destination;  // its family is the request's
  std::uint16_t identifier = 0;
  std::uint16_t sequence = 0;
  // The request after its 8-byte header (stamp, zeros, payload): an echo
  // reply must return exactly these bytes.
  std::span<const std::uint8_t> echoData;
};

// What an ICMP or ICMPv6 type means, whichever family it came in.
enum class IcmpKind : std::uint8_t {
  EchoReply,         // ICMP 0, ICMPv6 129
  EchoRequest,       // ICMP 8, ICMPv6 128
  Unreachable,       // ICMP 3, ICMPv6 1
  PacketTooBig,      // ICMPv6 2 (IPv4's "fragmentation needed" is an Unreachable)
  TimeExceeded,      // ICMP 11, ICMPv6 3
  ParameterProblem,  // ICMP 12, ICMPv6 4
  Redirect,          // ICMP 5 (ICMPv6's is neighbour discovery and quotes nothing)
  Other,
};

// What one received datagram says, read from the wire only.
struct IcmpDatagram {
  std::size_t size = 0;  // the whole datagram, IP header included
  // Cut to fit the buffer it was read into: only its first bytes are here,
  // so its checksum could not be verified.
  bool cut = false;
  IpAddress source;      // its family is the datagram's
  std::uint8_t ttl = 0;  // IPv4's TTL or IPv6's hop limit (0: not known)
  std::uint8_t type = 0;
  IcmpKind kind = IcmpKind::Other;
  // Echo messages (requests and replies): their own header fields and data.
  std::uint16_t identifier = 0;
  std::uint16_t sequence = 0;
  std::span<const std::uint8_t> data;
  // Any other type: the echo request it quotes, when it quotes one (ICMPv6:
  // only error types, below 128, quote anything).
  bool quotesEchoRequest = false;
  IpAddress quotedDestination;
  std::uint16_t quotedIdentifier = 0;
  std::uint16_t quotedSequence = 0;
  // What the quote carries of the request after its 8-byte ICMP header:
  // nothing when only the header was quoted.
  std::span<const std::uint8_t> quotedData;
};

// Reads the datagram's headers as the family of the socket it came from;
// nullopt when it is shorter than its IP header plus 8 bytes (IPv6: 40 + 8;
// IsShortDatagram tells that apart), when no IP header of the family can be
// read at all (IPv6: version 6, next header 58), or when a checksum is wrong (the IPv4 header's, the ICMP message's, or the
// ICMPv6 message's over the pseudo-header of the IPv6 header's addresses):
// a damaged datagram is nobody's answer. Never reads past the end.
//
// size is the datagram's true size when only its first bytes are given
// (cut to fit a buffer): it is read as far as it is there, marked cut and
// its ICMP checksum left unverified.
std::optional<IcmpDatagram> ReadIcmpDatagram(std::span<const std::uint8_t> datagram,
                                             IpFamily family = IpFamily::V4);
std::optional<IcmpDatagram> ReadIcmpDatagram(std::span<const std::uint8_t> bytes,
                                             std::size_t size,
                                             IpFamily family = IpFamily::V4);
bool IsShortDatagram(std::span<const std::uint8_t> bytes, IpFamily family = IpFamily::V4);

enum class ProbeMatch {
  None,         // not an answer to the probe: dropped, the wait goes on
  Echo,         // echo reply from the destination, our fields and data
  Unreachable,  // destination unreachable quoting the probe
  TtlExpired,   // time exceeded quoting the probe
  Redirect,     // a redirect quoting the probe: forwarded, keep waiting
  OtherType,    // another type quoting the probe
  TooLong,      // an echo reply answering the probe beyond kReplyAreaLimit
};

// Judges a datagram against one probe. Only an echo reply from the
// destination with the probe's identifier, sequence and echo data is an
// echo; our own request never is. An error counts only when the request it
// quotes went to the destination with our identifier and sequence, and what
// it quotes of the request's data is that data (a quote of the ICMP header
// alone is taken; bytes past the request's end, padding or extensions, are
// not compared). Unreachable and packet too big are Unreachable, time
// exceeded TtlExpired, a redirect Redirect, any other type OtherType. A cut
// datagram can be nothing but an echo reply too long to take. A datagram of
// the other family than the probe's answers nothing.
ProbeMatch MatchProbe(const IcmpDatagram& datagram, const EchoProbe& probe);

// The echo client's decoding of one datagram, read as the probe's family:
// the outcome when it answers the probe (echo, unreachable, TTL expired:
// its sender, type, TTL and size; the round trip is the caller's); nullopt
// when it is to be dropped. Raises EIdIcmpException "Not enough bytes
// received" for a short datagram and "Non-echo type response received" for
// another type quoting the probe, and EIdSocketError 10040 for a TooLong
// answer.
std::optional<PingOutcome> DecodeReply(std::span<const std::uint8_t> datagram,
                                       const EchoProbe& probe);
// The same as the window's record (ReplyStatusOf): true and status filled
// when the datagram answers the probe.
bool DecodeDatagram(std::span<const std::uint8_t> datagram, const EchoProbe& probe,
                    TReplyStatus& status);

// The outcome of an exchange whose wait ended without a matching datagram.
PingOutcome TimedOutOutcome(const IpAddress& destination, std::uint16_t sequence);
// Its record: no source, "0.0.0.0" (IPv6: "::").
void FillTimedOut(TReplyStatus& status, std::uint16_t sequence,
                  IpFamily family = IpFamily::V4);

}  // namespace batchping
