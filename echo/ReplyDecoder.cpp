/*
 * Turns the bytes of a received datagram, IP header first, into a verdict on one probe. The family
 * of the probe's destination picks the reader, which checks the checksums and fills an
 * IcmpDatagram whose kind hides the differing ICMP and ICMPv6 type numbers. MatchProbe compares
 * that record with the probe, and DecodeReply turns the match into a PingOutcome, an empty result
 * for a datagram to pass over, or an exception. Nothing is kept between calls, but the data spans
 * in an IcmpDatagram point into the caller's bytes, so that buffer must outlive the record.
 */
#include "echo/ReplyDecoder.h"

#include <algorithm>
#include <cstring>

#include "echo/EchoRequest.h"
#include "echo/IcmpException.h"
#include "platform/IcmpWire.h"

namespace batchping {

namespace {

// Copies the bytes, so the address needs no alignment in the datagram; the caller has already made
// sure that a whole header is there.
IpAddress V4At(const std::uint8_t* bytes) {
  IpAddress::V4Bytes address{};
  std::memcpy(address.data(), bytes, address.size());
  return IpAddress::FromV4(address);
}

IpAddress V6At(const std::uint8_t* bytes) {
  IpAddress::V6Bytes address{};
  std::memcpy(address.data(), bytes, address.size());
  return IpAddress::FromV6(address);
}

// ICMP and ICMPv6 number their messages differently: type 3 is destination unreachable here but
// time exceeded in ICMPv6. A type without a kind of its own, such as source quench, becomes Other
// and still has its quote read.
IcmpKind KindOfIcmp(std::uint8_t type) {
  switch (type) {
    case IcmpHeaderView::kEchoReply:
      return IcmpKind::EchoReply;
    case IcmpHeaderView::kEchoRequest:
      return IcmpKind::EchoRequest;
    case IcmpHeaderView::kDestinationUnreachable:
      return IcmpKind::Unreachable;
    case IcmpHeaderView::kTimeExceeded:
      return IcmpKind::TimeExceeded;
    case IcmpHeaderView::kParameterProblem:
      return IcmpKind::ParameterProblem;
    case IcmpHeaderView::kRedirect:
      return IcmpKind::Redirect;
    default:
      return IcmpKind::Other;
  }
}

IcmpKind KindOfIcmp6(std::uint8_t type) {
  switch (type) {
    case Icmp6HeaderView::kEchoReply:
      return IcmpKind::EchoReply;
    case Icmp6HeaderView::kEchoRequest:
      return IcmpKind::EchoRequest;
    case Icmp6HeaderView::kDestinationUnreachable:
      return IcmpKind::Unreachable;
    case Icmp6HeaderView::kPacketTooBig:
      return IcmpKind::PacketTooBig;
    case Icmp6HeaderView::kTimeExceeded:
      return IcmpKind::TimeExceeded;
    case Icmp6HeaderView::kParameterProblem:
      return IcmpKind::ParameterProblem;
    default:
      return IcmpKind::Other;
  }
}

// Notes the echo request that an error message quotes, after the quoted IP
// header: the request's own header fields and what the quote carries of its
// data.
void ReadQuotedRequest(const IcmpHeaderView& icmp, std::uint8_t echoRequestType,
                       const IpAddress& destination, IcmpDatagram& out) {
  // On an early return the record is left as it was, without a quoted request, and QuotesProbe
  // then refuses it.
  if (!icmp.Complete() || icmp.Type() != echoRequestType) return;
  out.quotesEchoRequest = true;
  out.quotedDestination = destination;
  out.quotedIdentifier = icmp.Identifier();
  out.quotedSequence = icmp.Sequence();
  out.quotedData = icmp.Body();
}

// An ICMP error quotes the IP header of the datagram that caused it and
// that datagram's first 8 bytes (or more).
void ReadQuote(std::span<const std::uint8_t> quoted, IcmpDatagram& out) {
  const Ipv4HeaderView ip(quoted);
  // An error about another protocol's datagram, such as a UDP one, cannot concern an echo request.
  if (!ip.Complete() || ip.Protocol() != Ipv4HeaderView::kProtocolIcmp) return;
  ReadQuotedRequest(IcmpHeaderView(ip.Payload()), IcmpHeaderView::kEchoRequest,
                    V4At(ip.DestinationAddress()), out);
}

// An ICMPv6 error quotes as much of the offending datagram as fits: its
// IPv6 header, the extension headers added on the way, then the ICMPv6
// message.
void ReadQuote6(std::span<const std::uint8_t> quoted, IcmpDatagram& out) {
  const Ipv6HeaderView ip(quoted);
  if (!ip.Complete()) return;
  // Extension headers may stand between the quoted IPv6 header and the message, so the upper layer
  // is searched for here, whereas ReadIpv6 takes the outer header's next-header field as it
  // stands.
  const std::optional<Ipv6HeaderView::Upper> upper = ip.UpperLayer();
  if (!upper || upper->protocol != Ipv6HeaderView::kNextHeaderIcmp6) return;
  ReadQuotedRequest(IcmpHeaderView(upper->bytes), Icmp6HeaderView::kEchoRequest,
                    V6At(ip.DestinationAddress()), out);
}

// The quote names the probe's request, and the bytes of the request's data
// that it carries (if any) are that data. Bytes past the request's end are
// not the request's: a quote may be padded and followed by extensions.
bool QuotesProbe(const IcmpDatagram& d, const EchoProbe& probe) {
  // The quoted destination is compared, not the sender of the error: a router on the way may
  // report it, and its address differs from the one pinged.
  if (!d.quotesEchoRequest || d.quotedDestination != probe.destination ||
      d.quotedIdentifier != probe.identifier || d.quotedSequence != probe.sequence) {
    return false;
  }
  // A quote that ends after the 8-byte ICMP header carries 0 data bytes, and the fields alone
  // decide. For a request with 44 data bytes, a quote holding 120 has its first 44 compared and
  // the rest ignored.
  const std::size_t carried = std::min(d.quotedData.size(), probe.echoData.size());
  return std::ranges::equal(d.quotedData.first(carried), probe.echoData.first(carried));
}

// The Internet checksum over bytes, their checksum field included, comes
// out zero exactly when that field is right.
bool ChecksumHolds(std::span<const std::uint8_t> bytes) {
  return OnesComplementChecksum(bytes.data(), bytes.size()) == 0;
}

// The fields of the ICMP or ICMPv6 message, whose kind is already known.
void ReadMessage(const IcmpHeaderView& icmp, IcmpDatagram& d) {
  d.type = icmp.Type();
  if (d.kind == IcmpKind::EchoReply || d.kind == IcmpKind::EchoRequest) {
    d.identifier = icmp.Identifier();
    d.sequence = icmp.Sequence();
    d.data = icmp.Body();
  }
}

std::optional<IcmpDatagram> ReadIpv4(std::span<const std::uint8_t> bytes,
                                     std::size_t size) {
  const Ipv4HeaderView ip(bytes);
  if (!ip.Complete()) return std::nullopt;  // no readable IPv4 header: not ours
  // size is the datagram's full length and bytes the part that was kept; they differ when the
  // receive buffer was too small.
  const bool cut = size > bytes.size();
  // Taking the first HeaderLength() bytes stays within the span because ReadIcmpDatagram has
  // already turned away short datagrams.
  if (!ChecksumHolds(bytes.first(ip.HeaderLength()))) return std::nullopt;
  // The ICMP checksum covers the whole message, so it cannot be verified on a cut one; MatchProbe
  // makes up for this by never accepting a cut datagram as an echo or an error.
  if (!cut && !ChecksumHolds(ip.Payload())) return std::nullopt;

  const IcmpHeaderView icmp(ip.Payload());
  IcmpDatagram d;
  d.size = std::max(size, bytes.size());
  d.cut = cut;
  d.source = V4At(ip.SourceAddress());
  d.ttl = ip.Ttl();
  d.kind = KindOfIcmp(icmp.Type());
  ReadMessage(icmp, d);
  if (d.kind != IcmpKind::EchoReply && d.kind != IcmpKind::EchoRequest) {
    ReadQuote(icmp.Body(), d);
  }
  return d;
}

std::optional<IcmpDatagram> ReadIpv6(std::span<const std::uint8_t> bytes,
                                     std::size_t size) {
  const Ipv6HeaderView ip(bytes);
  if (ip.Version() != 6 || ip.NextHeader() != Ipv6HeaderView::kNextHeaderIcmp6) {
    return std::nullopt;  // not an ICMPv6 datagram as the socket layer hands them over
  }
  const IpAddress source = V6At(ip.SourceAddress());
  const bool cut = size > bytes.size();
  // IPv6 has no header checksum. The ICMPv6 one also covers both addresses, so a wrong source or
  // destination shows up here too.
  if (!cut && Icmp6Checksum(source.ToV6(), V6At(ip.DestinationAddress()).ToV6(),
                            ip.Payload()) != 0) {
    return std::nullopt;
  }

  const IcmpHeaderView icmp(ip.Payload());
  IcmpDatagram d;
  d.size = std::max(size, bytes.size());
  d.cut = cut;
  d.source = source;
  d.ttl = ip.HopLimit();
  d.kind = KindOfIcmp6(icmp.Type());
  ReadMessage(icmp, d);
  // ICMPv6 types below the first informational one are errors, and errors carry a quote. This
  // takes in error types that KindOfIcmp6 maps to Other.
  if (icmp.Type() < Icmp6HeaderView::kFirstInformational) ReadQuote6(icmp.Body(), d);
  return d;
}

}  // namespace

std::optional<IcmpDatagram> ReadIcmpDatagram(std::span<const std::uint8_t> datagram,
                                             IpFamily family) {
  return ReadIcmpDatagram(datagram, datagram.size(), family);
}

std::optional<IcmpDatagram> ReadIcmpDatagram(std::span<const std::uint8_t> bytes,
                                             std::size_t size, IpFamily family) {
  // The readers rely on this check: past it, the IP header and the 8-byte ICMP header are within
  // bytes.
  if (IsShortDatagram(bytes, family)) return std::nullopt;
  return family == IpFamily::V6 ? ReadIpv6(bytes, size) : ReadIpv4(bytes, size);
}

bool IsShortDatagram(std::span<const std::uint8_t> bytes, IpFamily family) {
  // The IPv4 header length is read from the datagram since options lengthen it: a 20-byte header
  // needs 28 bytes in all, a 24-byte one 32. The IPv6 header is fixed.
  const std::size_t header = family == IpFamily::V6 ? Ipv6HeaderView::kLength
                                                    : Ipv4HeaderView(bytes).HeaderLength();
  return header + IcmpHeaderView::kLength > bytes.size();
}

ProbeMatch MatchProbe(const IcmpDatagram& d, const EchoProbe& probe) {
  switch (d.kind) {
    case IcmpKind::EchoReply: {
      // An echo reply must come from the very address pinged, unlike an error, which is tied to
      // the probe by its quote.
      if (d.source != probe.destination || d.identifier != probe.identifier ||
          d.sequence != probe.sequence) {
        return ProbeMatch::None;
      }
      // Tested before cut and before the data: an overlong reply is usually cut as well, and would
      // otherwise pass for no answer instead of being reported as too long.
      if (d.size > kReplyAreaLimit) return ProbeMatch::TooLong;
      if (d.cut) return ProbeMatch::None;
      // Both length and content must agree, so a reply with fewer or more data bytes than the
      // request is no echo.
      const bool echoed = std::ranges::equal(d.data, probe.echoData);
      return echoed ? ProbeMatch::Echo : ProbeMatch::None;
    }
    case IcmpKind::EchoRequest:
      return ProbeMatch::None;  // a request, ours looped back or anyone's
    default:
      break;
  }
  // From here on the message is an error or an unknown type; it counts when it arrived whole and
  // quotes this probe's request.
  if (d.cut || !QuotesProbe(d, probe)) return ProbeMatch::None;
  switch (d.kind) {
    case IcmpKind::Unreachable:
    case IcmpKind::PacketTooBig:
      return ProbeMatch::Unreachable;
    case IcmpKind::TimeExceeded:
      return ProbeMatch::TtlExpired;
    case IcmpKind::Redirect:
      return ProbeMatch::Redirect;
    default:
      return ProbeMatch::OtherType;
  }
}

std::optional<PingOutcome> DecodeReply(std::span<const std::uint8_t> datagram,
                                       const EchoProbe& probe) {
  const IpFamily family = probe.destination.Family();
  // ReadIcmpDatagram would return an empty result for a short datagram as well; testing first lets
  // this case raise an exception, while a bad checksum or a foreign datagram is passed over.
  if (IsShortDatagram(datagram, family)) throw EIdIcmpException(kNotEnoughBytesText);
  const std::optional<IcmpDatagram> d = ReadIcmpDatagram(datagram, family);
  if (!d) return std::nullopt;
  PingOutcome o = TimedOutOutcome(probe.destination, probe.sequence);
  switch (MatchProbe(*d, probe)) {
    case ProbeMatch::None:
    // A redirect does not end the probe: the router still forwards the request, so the real answer
    // may yet come.
    case ProbeMatch::Redirect:
      return std::nullopt;
    case ProbeMatch::OtherType:
      throw EIdIcmpException(kNonEchoTypeText);
    case ProbeMatch::TooLong:
      // There is no break here because the call raises; if it returned, control would run on into
      // the Echo case.
      TIdStack::RaiseSocketError(SocketErrors::MessageTooLong);
    case ProbeMatch::Echo:
      o.outcome = roEcho;
      break;
    case ProbeMatch::Unreachable:
      o.outcome = roUnreachable;
      break;
    case ProbeMatch::TtlExpired:
      o.outcome = roTtlExpired;
      break;
  }
  // For an error this is the host or router that reported it, while o.address stays the address
  // pinged. The round trip is left at 0 for the caller to set.
  o.from = d->source;
  o.receivedBytes = static_cast<std::int32_t>(d->size);
  o.icmpType = d->type;
  o.ttl = d->ttl;
  return o;
}

bool DecodeDatagram(std::span<const std::uint8_t> datagram, const EchoProbe& probe,
                    TReplyStatus& status) {
  // Exceptions from DecodeReply pass through, and status keeps its old content when the datagram
  // is no answer.
  const std::optional<PingOutcome> o = DecodeReply(datagram, probe);
  if (o) status = ReplyStatusOf(*o);
  return o.has_value();
}

PingOutcome TimedOutOutcome(const IpAddress& destination, std::uint16_t sequence) {
  PingOutcome o;
  o.address = destination;
  o.outcome = roTimedOut;
  o.requests = 1;
  o.sequence = sequence;
  return o;
}

void FillTimedOut(TReplyStatus& status, std::uint16_t sequence, IpFamily family) {
  const IpAddress none = family == IpFamily::V6 ? IpAddress::FromV6({}) : IpAddress();
  PingOutcome o = TimedOutOutcome(none, sequence);
  o.roundTripMs = status.RoundTripMs;  // the round trip is the caller's
  status = ReplyStatusOf(o);
}

}  // namespace batchping
