#include "echo/ReplyDecoder.h"

#include <algorithm>
#include <cstring>

#include "echo/EchoRequest.h"
#include "echo/IcmpException.h"
#include "echo/IcmpWire.h"

namespace batchping {

namespace {

TIdIPv4Bytes AddressAt(const std::uint8_t* bytes) {
  TIdIPv4Bytes address{};
  std::memcpy(address.data(), bytes, address.size());
  return address;
}

// An error message quotes the IP header of the datagram that caused it and
// that datagram's first 8 bytes; note them when that was an echo request.
void ReadQuote(std::span<const std::uint8_t> quoted, IcmpDatagram& out) {
  const Ipv4HeaderView ip(quoted);
  if (!ip.Complete() || ip.Protocol() != Ipv4HeaderView::kProtocolIcmp) return;
  const IcmpHeaderView icmp(ip.Payload());
  if (!icmp.Complete() || icmp.Type() != IcmpHeaderView::kEchoRequest) return;
  out.quotesEchoRequest = true;
  out.quotedDestination = AddressAt(ip.DestinationAddress());
  out.quotedIdentifier = icmp.Identifier();
  out.quotedSequence = icmp.Sequence();
  out.quotedData = icmp.Body();
}

// The quote names the probe's request, and the bytes of the request's data
// that it carries (if any) are that data. Bytes past the request's end are
// not the request's: a quote may be padded and followed by extensions.
bool QuotesProbe(const IcmpDatagram& d, const EchoProbe& probe) {
  if (!d.quotesEchoRequest || d.quotedDestination != probe.destination ||
      d.quotedIdentifier != probe.identifier || d.quotedSequence != probe.sequence) {
    return false;
  }
  const std::size_t carried = std::min(d.quotedData.size(), probe.echoData.size());
  return std::ranges::equal(d.quotedData.first(carried), probe.echoData.first(carried));
}

// The Internet checksum over bytes, their checksum field included, comes
// out zero exactly when that field is right.
bool ChecksumHolds(std::span<const std::uint8_t> bytes) {
  return OnesComplementChecksum(bytes.data(), bytes.size()) == 0;
}

}  // namespace

std::optional<IcmpDatagram> ReadIcmpDatagram(std::span<const std::uint8_t> datagram) {
  return ReadIcmpDatagram(datagram, datagram.size());
}

std::optional<IcmpDatagram> ReadIcmpDatagram(std::span<const std::uint8_t> bytes,
                                             std::size_t size) {
  if (IsShortDatagram(bytes)) throw EIdIcmpException(kNotEnoughBytesText);
  return ReadWholeIcmpDatagram(bytes, size);
}

bool IsShortDatagram(std::span<const std::uint8_t> bytes) {
  return Ipv4HeaderView(bytes).HeaderLength() + IcmpHeaderView::kLength > bytes.size();
}

std::optional<IcmpDatagram> ReadWholeIcmpDatagram(std::span<const std::uint8_t> bytes,
                                                  std::size_t size) {
  if (IsShortDatagram(bytes)) return std::nullopt;
  const Ipv4HeaderView ip(bytes);
  if (!ip.Complete()) return std::nullopt;  // no readable IPv4 header: not ours
  const bool cut = size > bytes.size();
  if (!ChecksumHolds(bytes.first(ip.HeaderLength()))) return std::nullopt;
  if (!cut && !ChecksumHolds(ip.Payload())) return std::nullopt;

  const IcmpHeaderView icmp(ip.Payload());
  IcmpDatagram d;
  d.size = std::max(size, bytes.size());
  d.cut = cut;
  d.source = AddressAt(ip.SourceAddress());
  d.ttl = ip.Ttl();
  d.type = icmp.Type();
  if (d.type == IcmpHeaderView::kEchoReply || d.type == IcmpHeaderView::kEchoRequest) {
    d.identifier = icmp.Identifier();
    d.sequence = icmp.Sequence();
    d.data = icmp.Body();
  } else {
    ReadQuote(icmp.Body(), d);
  }
  return d;
}

ProbeMatch MatchProbe(const IcmpDatagram& d, const EchoProbe& probe) {
  switch (d.type) {
    case IcmpHeaderView::kEchoReply: {
      if (d.source != probe.destination || d.identifier != probe.identifier ||
          d.sequence != probe.sequence) {
        return ProbeMatch::None;
      }
      if (d.size > kReplyAreaLimit) return ProbeMatch::TooLong;
      if (d.cut) return ProbeMatch::None;
      const bool echoed = std::ranges::equal(d.data, probe.echoData);
      return echoed ? ProbeMatch::Echo : ProbeMatch::None;
    }
    case IcmpHeaderView::kEchoRequest:
      return ProbeMatch::None;  // a request, ours looped back or anyone's
    default:
      break;
  }
  if (d.cut || !QuotesProbe(d, probe)) return ProbeMatch::None;
  switch (d.type) {
    case IcmpHeaderView::kDestinationUnreachable:
      return ProbeMatch::Unreachable;
    case IcmpHeaderView::kTimeExceeded:
      return ProbeMatch::TtlExpired;
    case IcmpHeaderView::kRedirect:
      return ProbeMatch::Redirect;
    default:
      return ProbeMatch::OtherType;
  }
}

bool DecodeDatagram(std::span<const std::uint8_t> datagram, const EchoProbe& probe,
                    TReplyStatus& status) {
  status.Outcome = roError;
  const std::optional<IcmpDatagram> d = ReadIcmpDatagram(datagram);
  if (!d) return false;
  switch (MatchProbe(*d, probe)) {
    case ProbeMatch::None:
    case ProbeMatch::Redirect:
      return false;
    case ProbeMatch::OtherType:
      throw EIdIcmpException(kNonEchoTypeText);
    case ProbeMatch::TooLong:
      TIdStack::RaiseSocketError(SocketErrors::MessageTooLong);
    case ProbeMatch::Echo:
      status.Outcome = roEcho;
      break;
    case ProbeMatch::Unreachable:
      status.Outcome = roUnreachable;
      break;
    case ProbeMatch::TtlExpired:
      status.Outcome = roTtlExpired;
      break;
  }
  status.ReceivedBytes = static_cast<std::int32_t>(d->size);
  status.SourceAddress = TIdStack::DottedQuadText(d->source.data());
  status.IcmpType = d->type;
  status.Sequence = probe.sequence;
  status.Ttl = d->ttl;
  return true;
}

void FillTimedOut(TReplyStatus& status, std::uint16_t sequence) {
  status.ReceivedBytes = 0;
  status.SourceAddress = "0.0.0.0";
  status.IcmpType = 0;
  status.Sequence = sequence;
  status.Ttl = 0;
  status.Outcome = roTimedOut;
}

}  // namespace batchping
