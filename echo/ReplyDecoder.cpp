#include "echo/ReplyDecoder.h"

#include "echo/IcmpClient.h"
#include "echo/IcmpWire.h"
#include "platform/IdStack.h"

namespace {

// An error message quotes the IP header of the datagram that caused it and
// that datagram's first 8 bytes. It concerns our request when that datagram
// was an ICMP echo request with our identifier and sequence.
bool QuotesRequest(std::span<const std::uint8_t> quoted, std::uint16_t identifier,
                   std::uint16_t sequence) {
  const Ipv4HeaderView ip(quoted);
  if (!ip.Complete() || ip.Protocol() != Ipv4HeaderView::kProtocolIcmp) return false;
  const IcmpHeaderView icmp(ip.Payload());
  return icmp.Complete() && icmp.Type() == IcmpHeaderView::kEchoRequest &&
         icmp.Identifier() == identifier && icmp.Sequence() == sequence;
}

}  // namespace

bool DecodeDatagram(std::span<const std::uint8_t> datagram, std::uint16_t identifier,
                    std::uint16_t sequence, TReplyStatus& status) {
  status.Outcome = roError;
  const Ipv4HeaderView ip(datagram);
  if (ip.HeaderLength() + IcmpHeaderView::kLength > datagram.size()) {
    throw EIdIcmpException("Not enough bytes received");
  }
  if (!ip.Complete()) return false;  // no readable IPv4 header: not ours

  const IcmpHeaderView icmp(ip.Payload());
  bool matches = false;
  switch (icmp.Type()) {
    case IcmpHeaderView::kEchoReply:
    case IcmpHeaderView::kEchoRequest:
      status.Outcome = roEcho;
      matches = icmp.Identifier() == identifier && icmp.Sequence() == sequence;
      break;
    case IcmpHeaderView::kDestinationUnreachable:
      status.Outcome = roUnreachable;
      matches = QuotesRequest(icmp.Body(), identifier, sequence);
      break;
    case IcmpHeaderView::kTimeExceeded:
      status.Outcome = roTtlExpired;
      matches = QuotesRequest(icmp.Body(), identifier, sequence);
      break;
    default:
      if (QuotesRequest(icmp.Body(), identifier, sequence)) {
        throw EIdIcmpException("Non-echo type response received");
      }
      return false;  // someone else's traffic
  }
  if (!matches) return false;

  status.ReceivedBytes = static_cast<std::int32_t>(datagram.size());
  status.SourceAddress = TIdStack::DottedQuadText(ip.SourceAddress());
  status.IcmpType = icmp.Type();
  status.Sequence = sequence;
  status.Ttl = ip.Ttl();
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
